-- New AF34 cache rows are announced by one trigger call per statement instead of
-- one per row. Imports insert their rows by COPY, hundreds to a hundred thousand at
-- a time; there the row trigger still cost about half as much as the insert, and a
-- statement trigger that reads the statement's new rows in one query costs a third
-- of that. Updates keep the row trigger: for an upsert that finds its rows, the rows
-- collected for a statement trigger cost as much as the calls it saves.
--
-- Every row is still announced with the same payload, after the statement and when
-- the transaction commits. Within one statement that both updates and inserts
-- (INSERT ... ON CONFLICT DO UPDATE), the updated rows are now announced before the
-- inserted ones; the order of announcements of different rows never carried meaning.

CREATE FUNCTION notify_af34_cache_inserted() RETURNS trigger
  LANGUAGE plpgsql AS $$
BEGIN
  PERFORM pg_notify('af34_cache_ready', n.payload)
  FROM (SELECT concat_ws('|', point_id, upper(street), street_number, entrance, upper(city)) AS payload
        FROM inserted_rows) n
  WHERE coalesce(octet_length(n.payload), 0) < 8000;
  RETURN NULL;
END
$$;

DROP TRIGGER telia_af34_cache_notify_ready ON telia_af34_cache;

CREATE TRIGGER telia_af34_cache_notify_updated
  AFTER UPDATE ON telia_af34_cache
  FOR EACH ROW EXECUTE FUNCTION notify_af34_cache_ready();

CREATE TRIGGER telia_af34_cache_notify_inserted
  AFTER INSERT ON telia_af34_cache
  REFERENCING NEW TABLE AS inserted_rows
  FOR EACH STATEMENT EXECUTE FUNCTION notify_af34_cache_inserted();
