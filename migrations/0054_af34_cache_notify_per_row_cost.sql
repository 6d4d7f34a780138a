-- The announcement of a written AF34 cache row runs once per row, and a batch
-- upsert writes a hundred thousand rows. Each statement the trigger function ran
-- (the PERFORM calling notify_within_payload_limit, and the PERFORM inside it)
-- started and stopped the executor for the row; in a batch the trigger cost about
-- half as much as the write itself. PL/pgSQL evaluates a plain expression without
-- the executor, so the function now holds assignments and conditions only. What is
-- announced stays the same: point id|STREET|number|entrance|CITY, left out at 8000
-- bytes or more.

CREATE OR REPLACE FUNCTION notify_af34_cache_ready() RETURNS trigger
  LANGUAGE plpgsql AS $$
DECLARE
  payload text := concat_ws('|', NEW.point_id, upper(NEW.street), NEW.street_number, NEW.entrance, upper(NEW.city));
  sent boolean;
BEGIN
  IF coalesce(octet_length(payload), 0) < 8000 THEN
    -- pg_notify returns nothing; the assignment only makes the call a plain expression.
    sent := pg_notify('af34_cache_ready', payload) IS NULL;
  END IF;
  RETURN NULL;
END
$$;
