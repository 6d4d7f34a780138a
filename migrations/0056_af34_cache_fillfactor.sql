-- AF34 cache pages are written half full, so that overwriting a row can put its new
-- version on the same page. An import that overwrites cached point ids (a new CSV
-- export, a portal re-import) changes no indexed column of a row, only where the new
-- version lives: on a full page it goes elsewhere and every one of the table's six
-- indexes gets a new entry; with room on the page it is a heap-only update and no
-- index is touched. The batch upsert of 100,000 cached rows took about a third less
-- time this way, the insert of new rows a few per cent more. The price is room: the
-- table's pages hold about half the rows they would, until rows are overwritten.
-- Pages written before this change keep their rows until those move.

ALTER TABLE telia_af34_cache SET (fillfactor = 50);
