"""One import run against the database: the batch row and the areas.

The batch row is committed as 'running' before anything else, so the server's
one-import-at-a-time check sees it. The areas and the batch's final counts are then
written in one transaction; any failure (a SIGTERM from the server included) rolls
that back and marks the batch 'failed', so a failed run leaves no half import and
blocks nothing.
"""

import hashlib
import json
import os
import threading

import psycopg2
import psycopg2.extras

from shapeimport import reader

# Shapefiles without a .prj are taken to be in SWEREF 99 TM, Telia's delivery system.
DEFAULT_SRID = 3006

DEFAULT_AREA_TYPES = {"telia_twf": "fixed_price", "telia_fmo": "fmo"}

# The name of the uploaded file, set by the server.
SOURCE_FILE_VARIABLE = "SHAPEIMPORT_SOURCE_FILE"

# Seconds a connection attempt may take.
CONNECT_TIMEOUT = 10


class ImportFailed(Exception):
    pass


class Result:
    def __init__(self, batch_id):
        self.batch_id = batch_id
        self.total = self.created = self.updated = 0
        self.unchanged = self.deleted = self.errors = 0


def settings_from_env():
    """Connection settings from the DB_* variables the server passes."""
    keys = {
        "host": "DB_HOST",
        "port": "DB_PORT",
        "dbname": "DB_NAME",
        "user": "DB_USER",
        "password": "DB_PASSWORD",
        "sslmode": "DB_SSLMODE",
    }
    return {k: os.environ[v] for k, v in keys.items() if os.environ.get(v)}


def _checksum(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            h.update(chunk)
    return h.hexdigest()


INSERT_BATCH_SQL = """
INSERT INTO fiber_area_import_batches (source_type, source_file, source_checksum, status, started_at)
VALUES (%s, %s, %s, 'running', clock_timestamp())
RETURNING id"""

FAIL_BATCH_SQL = """
UPDATE fiber_area_import_batches
SET status = 'failed', error_message = %s, completed_at = clock_timestamp()
WHERE id = %s"""

COMPLETE_BATCH_SQL = """
UPDATE fiber_area_import_batches
SET status = 'completed', total_records = %s, created_count = %s, updated_count = %s,
    unchanged_count = %s, deleted_count = %s, error_count = %s, completed_at = clock_timestamp()
WHERE id = %s"""

STAGE_SQL = """
CREATE TEMP TABLE shapeimport_stage (
  provider_area_id text PRIMARY KEY,
  name text NOT NULL,
  area_type text NOT NULL,
  properties jsonb NOT NULL,
  geometry_3d geometry,
  geometry geometry,
  geometry_hash text,
  version bigint NOT NULL DEFAULT 1
) ON COMMIT DROP"""

# The shape is read from GeoJSON, transformed from the file's reference system to
# WGS84 and made a multi-polygon; `geometry` is the same without Z values.
STAGE_INSERT_WITH_PRJ_SQL = """
INSERT INTO shapeimport_stage (provider_area_id, name, area_type, properties, geometry_3d)
SELECT v.id, v.name, v.area_type, v.props::jsonb,
       ST_Multi(ST_Transform(ST_GeomFromGeoJSON(v.geo), %(prj)s, 4326))
FROM (VALUES %(values)s) AS v(id, name, area_type, props, geo)"""

STAGE_INSERT_WITH_SRID_SQL = """
INSERT INTO shapeimport_stage (provider_area_id, name, area_type, properties, geometry_3d)
SELECT v.id, v.name, v.area_type, v.props::jsonb,
       ST_Multi(ST_Transform(ST_SetSRID(ST_GeomFromGeoJSON(v.geo), %(srid)s), 4326))
FROM (VALUES %(values)s) AS v(id, name, area_type, props, geo)"""

STAGE_FINISH_SQL = """
UPDATE shapeimport_stage
SET geometry = ST_Force2D(geometry_3d), geometry_hash = compute_geometry_hash(ST_Force2D(geometry_3d))"""

# Each area id with whether its current row differs from the staged one; null when
# the id has no current row (new) or is no longer in the file.
CLASSIFY_SQL = """
SELECT coalesce(s.provider_area_id, f.provider_area_id),
       f.id IS NOT NULL AS existed,
       s.provider_area_id IS NOT NULL AS staged,
       f.id IS NOT NULL AND s.provider_area_id IS NOT NULL
         AND f.geometry_hash IS NOT DISTINCT FROM s.geometry_hash
         AND f.properties IS NOT DISTINCT FROM s.properties
         AND f.name IS NOT DISTINCT FROM s.name
         AND f.area_type = s.area_type AS same
FROM shapeimport_stage s
FULL JOIN (SELECT * FROM fiber_areas WHERE provider = %s AND is_current = true) f
  ON f.provider_area_id = s.provider_area_id"""

NEXT_VERSION_SQL = """
UPDATE shapeimport_stage s SET version = f.version + 1
FROM fiber_areas f
WHERE f.provider = %s AND f.is_current = true AND f.provider_area_id = s.provider_area_id"""

# The unique key (provider, provider_area_id, is_current) holds retired rows too: a
# retired row of the same id is removed before the current one takes its place.
DROP_RETIRED_SQL = """
DELETE FROM fiber_areas
WHERE provider = %s AND is_current = false AND provider_area_id = ANY(%s)"""

RETIRE_SQL = """
UPDATE fiber_areas
SET is_current = false, valid_until = now(), updated_at = now()
WHERE provider = %s AND is_current = true AND provider_area_id = ANY(%s)"""

INSERT_AREAS_SQL = """
INSERT INTO fiber_areas (source_type, source_id, provider, provider_area_id, area_type, name,
                         geometry_hash, properties, valid_from, is_current, version, import_batch_id,
                         created_at, updated_at, geometry, geometry_3d)
SELECT %(source_type)s, s.provider_area_id, %(provider)s, s.provider_area_id, s.area_type, s.name,
       s.geometry_hash, s.properties, coalesce(%(valid_from)s::timestamptz, now()), true, s.version,
       %(batch)s, now(), now(), s.geometry, s.geometry_3d
FROM shapeimport_stage s
WHERE s.provider_area_id = ANY(%(ids)s)"""


class Terminated(Exception):
    """The server ended the run (SIGTERM)."""


class Stopper:
    """The run's stop request and its connections.

    The server ends a run with SIGTERM. Python runs a signal handler only between
    bytecodes of the main thread, never while that thread waits inside libpq for a
    statement (one blocked on a lock, say), and an exception raised from a handler
    could land anywhere, even in the middle of marking the batch failed. So a stop
    only sets a flag and cancels the statement in progress, from whichever thread
    notices the signal; the work looks at the flag at safe points (between records
    and statements) and a cancelled statement comes back as an error, both of which
    end the run through the one path that marks the batch failed."""

    def __init__(self):
        self._lock = threading.Lock()
        self._conns = []
        self.message = None

    def add(self, conn):
        # A connection made after the stop (the one that marks the batch failed)
        # is never cancelled: stop() has already run.
        with self._lock:
            self._conns.append(conn)

    def stop(self, message):
        with self._lock:
            if self.message is None:
                self.message = message
            conns = list(self._conns)
        for conn in conns:
            try:
                conn.cancel()
            except psycopg2.Error:
                pass

    def check(self):
        if self.message is not None:
            raise Terminated(self.message)


STOPPER = Stopper()


def _connect(settings):
    try:
        conn = psycopg2.connect(connect_timeout=CONNECT_TIMEOUT, **settings)
    except psycopg2.Error as err:
        raise ImportFailed("connect to database: %s" % str(err).strip()) from None
    STOPPER.add(conn)
    with conn.cursor() as cur:
        # Dates without a time are midnight UTC, whatever the server's zone.
        cur.execute("SET TIME ZONE 'UTC'")
    conn.commit()
    return conn


def source_file_name(shp_path):
    """The name the batch records: the file the operator uploaded, as the server
    passes it, else the shapefile's own name (never the server's temporary path)."""
    name = os.environ.get(SOURCE_FILE_VARIABLE, "")
    if name:
        # The variable holds the client's bytes; text that is not UTF-8 is kept
        # readable rather than refused.
        return name.encode("utf-8", "surrogateescape").decode("utf-8", "replace")
    return os.path.basename(shp_path)


def _start_batch(conn, source_type, shp_path):
    conn.autocommit = True
    with conn.cursor() as cur:
        cur.execute(INSERT_BATCH_SQL, (source_type, source_file_name(shp_path), _checksum(shp_path)))
        batch_id = cur.fetchone()[0]
    conn.autocommit = False
    return batch_id


def _fail_batch(settings, conn, batch_id, message):
    """Marks the batch failed, on a fresh connection when the run's one is unusable."""
    try:
        conn.rollback()
        conn.autocommit = True
        with conn.cursor() as cur:
            cur.execute(FAIL_BATCH_SQL, (message, batch_id))
        return
    except psycopg2.Error:
        pass
    retry = _connect(settings)
    try:
        retry.autocommit = True
        with retry.cursor() as cur:
            cur.execute(FAIL_BATCH_SQL, (message, batch_id))
    finally:
        retry.close()


def _stage(cur, areas, prj):
    cur.execute(STAGE_SQL)
    rows = [(a.provider_area_id, a.name, a.area_type, json.dumps(a.properties), a.geojson) for a in areas]
    if prj:
        sql, extra = STAGE_INSERT_WITH_PRJ_SQL, {"prj": prj}
    else:
        sql, extra = STAGE_INSERT_WITH_SRID_SQL, {"srid": DEFAULT_SRID}
    # execute_values fills %(values)s page by page; the other names stay parameters.
    template = "(%s, %s, %s, %s, %s)"
    for start in range(0, len(rows), 500):
        STOPPER.check()
        page = rows[start : start + 500]
        # The rows are quoted already; only the remaining parameters are filled in.
        values_sql = ",".join(cur.mogrify(template, r).decode() for r in page).replace("%", "%%")
        cur.execute(sql.replace("%(values)s", values_sql), extra)
    cur.execute(STAGE_FINISH_SQL)


def _write(conn, batch_id, source_type, shape, refresh, valid_from, result):
    provider = source_type
    with conn.cursor() as cur:
        _stage(cur, shape.areas, shape.prj)
        cur.execute(CLASSIFY_SQL, (provider,))
        to_write, to_retire = [], []
        for area_id, existed, staged, same in cur.fetchall():
            if staged and not existed:
                result.created += 1
                to_write.append(area_id)
            elif staged and not same:
                result.updated += 1
                to_write.append(area_id)
                to_retire.append(area_id)
            elif staged:
                # Left as it is: its row, id and validity stay those of the
                # import that brought it.
                result.unchanged += 1
            elif refresh:
                result.deleted += 1
                to_retire.append(area_id)
        cur.execute(NEXT_VERSION_SQL, (provider,))
        cur.execute(DROP_RETIRED_SQL, (provider, to_retire))
        cur.execute(RETIRE_SQL, (provider, to_retire))
        cur.execute(
            INSERT_AREAS_SQL,
            {
                "source_type": source_type,
                "provider": provider,
                "valid_from": valid_from,
                "batch": batch_id,
                "ids": to_write,
            },
        )
        result.total = len(shape.areas) + shape.skipped
        result.errors = shape.skipped
        cur.execute(
            COMPLETE_BATCH_SQL,
            (
                result.total,
                result.created,
                result.updated,
                result.unchanged,
                result.deleted,
                result.errors,
                batch_id,
            ),
        )
        # The last point at which a stop still undoes the whole import.
        STOPPER.check()
    conn.commit()


def run(settings, source_type, shp_path, refresh, valid_from):
    """Imports the shapefile; returns the Result or raises ImportFailed after the
    batch row was marked failed."""
    if not os.path.isfile(shp_path):
        raise ImportFailed("shapefile not found: %s" % shp_path)
    conn = _connect(settings)
    try:
        try:
            batch_id = _start_batch(conn, source_type, shp_path)
        except psycopg2.Error as err:
            raise ImportFailed("create import batch: %s" % str(err).strip()) from None
        result = Result(batch_id)
        try:
            shape = reader.read(shp_path, DEFAULT_AREA_TYPES[source_type], STOPPER.check)
            if not shape.areas:
                raise ImportFailed("no polygon areas in %s" % os.path.basename(shp_path))
            _write(conn, batch_id, source_type, shape, refresh, valid_from, result)
        except BaseException as err:
            # A statement cancelled by the stop reports the stop, not the cancel.
            message = STOPPER.message or str(err).strip() or type(err).__name__
            _fail_batch(settings, conn, batch_id, message)
            if isinstance(err, (ImportFailed, KeyboardInterrupt)) or not isinstance(err, Exception):
                raise
            raise ImportFailed(message) from None
        return result
    finally:
        conn.close()
