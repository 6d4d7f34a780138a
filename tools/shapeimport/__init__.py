"""Imports Telia's TWF price zones and FMO areas from shapefiles into fiber_areas.

The middleware server starts this module as a child process (python -m shapeimport
import-twf|import-fmo FILE.shp --refresh [--valid-from WHEN]) with the database
settings in DB_HOST, DB_PORT, DB_NAME, DB_USER, DB_PASSWORD and DB_SSLMODE. Each run
keeps one fiber_area_import_batches row: 'running' while it works, then 'completed'
with its counts or 'failed' with the error. Exit status 0 means success.
"""
