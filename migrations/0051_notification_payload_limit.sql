-- PostgreSQL refuses a notification payload of 8000 bytes or more, and the refusal
-- fails the statement that fired the trigger: one over-long address could then never
-- be cached or have its queue item completed. A notification is only a wake-up hint
-- (waiters also find the row by looking), so an over-long one is left out instead.
-- The trigger functions of 0005_notifications.sql are replaced in place; their
-- triggers stay as they are.

CREATE FUNCTION notify_within_payload_limit(channel text, payload text) RETURNS void
  LANGUAGE plpgsql AS $$
BEGIN
  IF coalesce(octet_length(payload), 0) < 8000 THEN
    PERFORM pg_notify(channel, payload);
  END IF;
END
$$;

CREATE OR REPLACE FUNCTION notify_af34_cache_ready() RETURNS trigger
  LANGUAGE plpgsql AS $$
BEGIN
  PERFORM notify_within_payload_limit('af34_cache_ready',
    concat_ws('|', NEW.point_id, upper(NEW.street), NEW.street_number, NEW.entrance, upper(NEW.city)));
  RETURN NULL;
END
$$;

CREATE OR REPLACE FUNCTION notify_af34_cache_ready_for_queue_item() RETURNS trigger
  LANGUAGE plpgsql AS $$
DECLARE
  found_point_id text;
BEGIN
  SELECT c.point_id INTO found_point_id FROM telia_af34_cache c WHERE c.id = NEW.af34_cache_id;
  IF found_point_id IS NOT NULL THEN
    PERFORM notify_within_payload_limit('af34_cache_ready',
      concat_ws('|', found_point_id, upper(NEW.street), NEW.street_number, NEW.entrance, upper(NEW.city)));
  END IF;
  RETURN NULL;
END
$$;

CREATE OR REPLACE FUNCTION notify_telia_ability_quote_ready() RETURNS trigger
  LANGUAGE plpgsql AS $$
BEGIN
  PERFORM notify_within_payload_limit('telia_ability_quote_ready', NEW.reference || '|' || NEW.status);
  RETURN NULL;
END
$$;
