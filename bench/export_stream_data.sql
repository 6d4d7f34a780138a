-- 50,000 current fibre areas with full geometry, spread over 200 towns: 20,000 TWF
-- zones, 20,000 CESAR2 areas and 10,000 FMO areas, each a 65-point polygon of
-- 300 to 1000 m radius with the properties their sources carry.
CREATE TEMPORARY TABLE bench_towns AS
SELECT n AS town_no, 55.4 + (n % 20) * 0.6 AS lat, 12.9 + (n / 20) * 0.7 AS lon
  FROM generate_series(0, 199) AS n;

INSERT INTO fiber_areas (source_type, provider, provider_area_id, area_type, name, geometry_hash,
                         properties, valid_from, is_current, created_at, updated_at, synced_at, geometry)
SELECT 'telia_twf', 'telia', 'TWF-' || i, (ARRAY['fixed_price', 'offer', 'sales'])[1 + i % 3],
       'Zon ' || i, md5(i::text),
       jsonb_build_object('tillhorand', 'ST' || (i % 3000), 'overordnad', 'ST' || (i % 300),
                          'priskategori', chr(65 + i % 4), 'zone_color', 'green'),
       now(), true, now(), now(), now(),
       ST_Buffer(ST_SetSRID(ST_MakePoint(t.lon + (random() - 0.5) * 0.2, t.lat + (random() - 0.5) * 0.1),
                            4326)::geography, 300 + random() * 700, 'quad_segs=16')::geometry
  FROM generate_series(1, 20000) AS i
  JOIN bench_towns AS t ON t.town_no = i % 200;

INSERT INTO fiber_areas (source_type, provider, provider_area_id, backend_id, area_type, name, geometry_hash,
                         properties, valid_from, is_current, created_at, updated_at, synced_at, geometry)
SELECT 'cesar2', 'cesar2', '2913-' || i, '2913-' || i, 'dark_fiber', 'Område ' || i, md5(i::text),
       jsonb_build_object('dp_oid', i, 'dp_otype', 2913, 'org_unit_id', (1000 + i % 99)::text,
                          'connectivity_status', 'onnet'),
       now(), true, now(), now(), now(),
       ST_Buffer(ST_SetSRID(ST_MakePoint(t.lon + (random() - 0.5) * 0.2, t.lat + (random() - 0.5) * 0.1),
                            4326)::geography, 300 + random() * 700, 'quad_segs=16')::geometry
  FROM generate_series(1, 20000) AS i
  JOIN bench_towns AS t ON t.town_no = i % 200;

INSERT INTO fiber_areas (source_type, provider, provider_area_id, area_type, name, geometry_hash,
                         properties, valid_from, is_current, created_at, updated_at, geometry)
SELECT 'telia_fmo', 'telia', 'FMO-' || i, 'fmo', 'FMO ' || i, md5(i::text),
       jsonb_build_object('engangsniv', (1 + i % 3)::text),
       now(), true, now(), now(),
       ST_Buffer(ST_SetSRID(ST_MakePoint(t.lon + (random() - 0.5) * 0.2, t.lat + (random() - 0.5) * 0.1),
                            4326)::geography, 300 + random() * 700, 'quad_segs=16')::geometry
  FROM generate_series(1, 10000) AS i
  JOIN bench_towns AS t ON t.town_no = i % 200;

ANALYZE fiber_areas;
