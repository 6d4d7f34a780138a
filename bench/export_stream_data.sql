-- 50,000 current fibre areas with full geometry, spread over 200 towns: areas 1 to
-- 20,000 are TWF zones, 20,001 to 40,000 CESAR2 areas and 40,001 to 50,000 FMO
-- areas. Each is a 65-point polygon of 300 to 1000 m radius with the kind of
-- properties its source carries.
CREATE TEMPORARY TABLE bench_towns AS
SELECT n AS town_no, 55.4 + (n % 20) * 0.6 AS lat, 12.9 + (n / 20) * 0.7 AS lon
  FROM generate_series(0, 199) AS n;

INSERT INTO fiber_areas (source_type, provider, provider_area_id, area_type, name, geometry_hash, properties,
                         valid_from, is_current, created_at, updated_at, synced_at, geometry)
SELECT k.source, k.provider, k.prefix || i, k.area_type, k.prefix || ' ' || i, md5(i::text), k.properties,
       now(), true, now(), now(), now(),
       ST_Buffer(ST_SetSRID(ST_MakePoint(t.lon + (random() - 0.5) * 0.2, t.lat + (random() - 0.5) * 0.1), 4326)::geography,
                 300 + random() * 700, 'quad_segs=16')::geometry
  FROM generate_series(1, 50000) AS i
  JOIN bench_towns AS t ON t.town_no = i % 200
  CROSS JOIN LATERAL (
    SELECT 'telia_twf' AS source, 'telia' AS provider, 'TWF-' AS prefix,
           (ARRAY['fixed_price', 'offer', 'sales'])[1 + i % 3] AS area_type,
           jsonb_build_object('tillhorand', 'ST' || (i % 3000), 'overordnad', 'ST' || (i % 300),
                              'priskategori', chr(65 + i % 4), 'zone_color', 'green') AS properties
     WHERE i <= 20000
    UNION ALL
    SELECT 'cesar2', 'cesar2', '2913-', 'dark_fiber',
           jsonb_build_object('dp_oid', i, 'dp_otype', 2913, 'org_unit_id', (1000 + i % 99)::text,
                              'connectivity_status', 'onnet')
     WHERE i > 20000 AND i <= 40000
    UNION ALL
    SELECT 'telia_fmo', 'telia', 'FMO-', 'fmo', jsonb_build_object('engangsniv', (1 + i % 3)::text)
     WHERE i > 40000) AS k;

ANALYZE fiber_areas;
