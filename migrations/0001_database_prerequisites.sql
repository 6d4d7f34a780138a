-- What every later migration stands on: a UTF-8 database whose character
-- classification knows the Swedish letters, and PostGIS.
--
-- Addresses are matched on upper(street) and upper(city) (the AF34 cache look-ups, the
-- lookup queue's address key, the af34_cache_ready payload). Under the C ctype
-- upper('umeå') gives 'UMEå', so those matches fail without any error; such a database
-- is refused here, before anything is created.

DO $$
DECLARE
  db_encoding text := pg_encoding_to_char(
    (SELECT encoding FROM pg_database WHERE datname = current_database()));
  db_ctype text := current_setting('lc_ctype');
BEGIN
  IF db_encoding <> 'UTF8' THEN
    RAISE EXCEPTION 'database "%" has encoding % (ctype %) and cannot hold and upper-case å, ä and ö: '
      'create it with ENCODING ''UTF8'' and a UTF-8 locale, for example '
      'CREATE DATABASE ... ENCODING ''UTF8'' LOCALE ''C.UTF-8'' TEMPLATE template0 '
      '(or initdb -E UTF8 --locale=C.UTF-8 for a whole cluster)',
      current_database(), db_encoding, db_ctype;
  END IF;
  -- å ä ö and Å Ä Ö by code point, so that the check does not depend on the client
  -- encoding the file was sent in.
  IF upper(chr(229) || chr(228) || chr(246)) <> chr(197) || chr(196) || chr(214)
     OR lower(chr(197) || chr(196) || chr(214)) <> chr(229) || chr(228) || chr(246) THEN
    RAISE EXCEPTION 'database "%" has ctype % which cannot upper-case å, ä and ö: '
      'create it with a UTF-8 locale, for example '
      'CREATE DATABASE ... ENCODING ''UTF8'' LOCALE ''C.UTF-8'' TEMPLATE template0 '
      '(or initdb -E UTF8 --locale=C.UTF-8 for a whole cluster)',
      current_database(), db_ctype;
  END IF;
END
$$;

CREATE EXTENSION IF NOT EXISTS postgis;
