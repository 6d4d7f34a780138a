-- The AF34 cache exports list and stream rows newest import first. Without an
-- index on the order every page of the list sorts the whole table, and the stream
-- sends nothing until the whole table is sorted; with it both read rows in order
-- from the start.
CREATE INDEX telia_af34_cache_imported_at ON telia_af34_cache (imported_at);
