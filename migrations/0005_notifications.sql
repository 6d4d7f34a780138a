-- The database announces the rows other programs wait for; no program sends these
-- notifications itself. Notifications go out when the writing transaction commits, so a
-- listener that wakes up can always read the row.
--
--   bff_queue_new              after each new queue item (payload: its id); only a hint
--                              that work waits.
--   af34_cache_ready           after each write of an AF34 cache row, and when a queue
--                              item is completed; payload point id|STREET|number|entrance|CITY
--                              with street and city upper-cased, number and entrance as
--                              stored. Waiters compare the address part character by
--                              character.
--   telia_ability_quote_ready  when an Ability quote is written with a status other than
--                              pending (the reply has come); payload reference|status.

CREATE FUNCTION notify_bff_queue_new() RETURNS trigger
  LANGUAGE plpgsql AS $$
BEGIN
  PERFORM pg_notify('bff_queue_new', NEW.id::text);
  RETURN NULL;
END
$$;

CREATE TRIGGER bff_lookup_queue_notify_new
  AFTER INSERT ON bff_lookup_queue
  FOR EACH ROW EXECUTE FUNCTION notify_bff_queue_new();

CREATE FUNCTION notify_af34_cache_ready() RETURNS trigger
  LANGUAGE plpgsql AS $$
BEGIN
  PERFORM pg_notify('af34_cache_ready',
    concat_ws('|', NEW.point_id, upper(NEW.street), NEW.street_number, NEW.entrance, upper(NEW.city)));
  RETURN NULL;
END
$$;

CREATE TRIGGER telia_af34_cache_notify_ready
  AFTER INSERT OR UPDATE ON telia_af34_cache
  FOR EACH ROW EXECUTE FUNCTION notify_af34_cache_ready();

-- The row a lookup stores carries the address as the supplier spelled it, which may
-- differ from the queued one (a house letter in another case, say). Announcing the
-- queued address as well wakes the request that queued it in every case. An item
-- completed without a readable cache row (af34_cache_id 0) has nothing to announce.
CREATE FUNCTION notify_af34_cache_ready_for_queue_item() RETURNS trigger
  LANGUAGE plpgsql AS $$
DECLARE
  found_point_id text;
BEGIN
  SELECT c.point_id INTO found_point_id FROM telia_af34_cache c WHERE c.id = NEW.af34_cache_id;
  IF found_point_id IS NOT NULL THEN
    PERFORM pg_notify('af34_cache_ready',
      concat_ws('|', found_point_id, upper(NEW.street), NEW.street_number, NEW.entrance, upper(NEW.city)));
  END IF;
  RETURN NULL;
END
$$;

CREATE TRIGGER bff_lookup_queue_notify_completed
  AFTER UPDATE ON bff_lookup_queue
  FOR EACH ROW
  WHEN (NEW.status = 'completed' AND NEW.af34_cache_id IS NOT NULL)
  EXECUTE FUNCTION notify_af34_cache_ready_for_queue_item();

CREATE FUNCTION notify_telia_ability_quote_ready() RETURNS trigger
  LANGUAGE plpgsql AS $$
BEGIN
  PERFORM pg_notify('telia_ability_quote_ready', NEW.reference || '|' || NEW.status);
  RETURN NULL;
END
$$;

CREATE TRIGGER telia_ability_quotes_notify_ready
  AFTER INSERT OR UPDATE ON telia_ability_quotes
  FOR EACH ROW
  WHEN (NEW.status <> 'pending')
  EXECUTE FUNCTION notify_telia_ability_quote_ready();
