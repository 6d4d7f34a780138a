-- Generated national-scale data for the storage query benchmarks: 1,000,000 cached
-- CESAR2 nodes, 100,000 fibre areas (40,000 TWF zones, 50,000 CESAR2 areas of which
-- 10,000 belong to organisation 1000, 10,000 FMO areas), 100,000 cached products with
-- 300,000 area links, 1,000,000 AF34 cache rows, 3,000 stations and a price list.
-- Nodes, zones and areas cluster around 200 made-up towns spread over Sweden, so that
-- a radius or a point lands among realistic neighbours. Deterministic (setseed).

SELECT setseed(0.42);

CREATE TEMP TABLE bench_towns AS
SELECT t AS town_no,
       'Stad' || t AS name,
       55.5 + random() * 13.0 AS lat,
       11.5 + random() * 12.0 AS lon
  FROM generate_series(0, 199) AS t;

INSERT INTO cached_nodes (backend, backend_id, org_backend_id, node_type, name, dp_oid, dp_otype,
                          connection_state, property_designation, street, postal_code, city,
                          latitude, longitude, synced_at, kommun)
SELECT 'cesar2', '2904-' || i, (1000 + i % 100)::text, 'connection', 'Nod ' || i, i, 2904,
       CASE WHEN i % 10 = 9 THEN NULL ELSE (i % 3)::integer END,
       'Fastighet ' || (i % 50000) || ':' || (i % 97),
       'Gatan ' || (i % 3000) || ' ' || (1 + i % 150),
       substr(pc, 1, 3) || ' ' || substr(pc, 4, 2),
       t.name,
       t.lat + (random() - 0.5) * 0.1,
       t.lon + (random() - 0.5) * 0.2,
       now(),
       'Kommun ' || t.town_no
  FROM generate_series(1, 1000000) AS i
  JOIN bench_towns AS t ON t.town_no = i % 200
  CROSS JOIN LATERAL (SELECT (10000 + (i::bigint * 7919) % 90000)::text AS pc) AS p;

-- Zones and areas: buffered points of 300 to 1000 m (65 vertices each).
INSERT INTO fiber_areas (source_type, provider, provider_area_id, area_type, name, geometry_hash,
                         properties, valid_from, is_current, created_at, updated_at, synced_at, geometry)
SELECT 'telia_twf', 'telia', 'TWF-' || i,
       (ARRAY['fixed_price', 'offer', 'sales'])[1 + i % 3],
       'Zon ' || i, md5(i::text),
       jsonb_build_object('tillhorand', 'ST' || (i % 3000), 'overordnad', 'ST' || (i % 300),
                          'priskategori', chr(65 + i % 4), 'engangsniv', (1 + i % 3)::text,
                          'manadsniva', chr(65 + i % 5), 'zone_color', 'green'),
       now(), true, now(), now(), now(),
       ST_Buffer(ST_SetSRID(ST_MakePoint(t.lon + (random() - 0.5) * 0.2, t.lat + (random() - 0.5) * 0.1),
                            4326)::geography,
                 300 + random() * 700, 'quad_segs=16')::geometry
  FROM generate_series(1, 40000) AS i
  JOIN bench_towns AS t ON t.town_no = i % 200;

INSERT INTO fiber_areas (source_type, provider, provider_area_id, backend_id, area_type, name, geometry_hash,
                         properties, valid_from, is_current, created_at, updated_at, synced_at, geometry)
SELECT 'cesar2_dark_fiber', 'cesar2', '2913-' || i, '2913-' || i, 'dark_fiber', 'Område ' || i, md5(i::text),
       jsonb_build_object('dp_oid', i, 'dp_otype', 2913, 'dp_subtype', 0,
                          'org_unit_id', CASE WHEN i % 5 = 0 THEN '1000' ELSE (1001 + i % 99)::text END,
                          'linked_meetme_nodes',
                          jsonb_build_array(jsonb_build_object('dp_otype', 2917, 'dp_oid', i * 2, 'name', 'MM ' || i),
                                            jsonb_build_object('dp_otype', 2917, 'dp_oid', i * 2 + 1, 'name', 'MM <b>')),
                          'connectivity_status', 'onnet'),
       now(), true, now(), now(), now(),
       ST_Buffer(ST_SetSRID(ST_MakePoint(t.lon + (random() - 0.5) * 0.2, t.lat + (random() - 0.5) * 0.1),
                            4326)::geography,
                 300 + random() * 700, 'quad_segs=16')::geometry
  FROM generate_series(1, 50000) AS i
  JOIN bench_towns AS t ON t.town_no = i % 200;

INSERT INTO fiber_areas (source_type, provider, provider_area_id, area_type, name, geometry_hash,
                         properties, valid_from, is_current, created_at, updated_at, geometry)
SELECT 'telia_fmo', 'telia', 'FMO-' || i, 'fmo', 'FMO ' || i, md5(i::text),
       jsonb_build_object('engangsniv', (1 + i % 3)::text),
       now(), true, now(), now(),
       ST_Buffer(ST_SetSRID(ST_MakePoint(t.lon + (random() - 0.5) * 0.2, t.lat + (random() - 0.5) * 0.1),
                            4326)::geography,
                 300 + random() * 700, 'quad_segs=16')::geometry
  FROM generate_series(1, 10000) AS i
  JOIN bench_towns AS t ON t.town_no = i % 200;

INSERT INTO cached_products (backend, backend_id, org_backend_id, product_type, name, dp_oid, dp_otype,
                             dp_subtype, price_onetime, price_monthly, currency, contract_months,
                             available, direct_order, enquiry_product, supplied, connection_state,
                             service_level, fiber_redundant, delivery_days, synced_at)
SELECT 'cesar2', (2950 + i % 3) || '-' || i, (1000 + i % 100)::text,
       (ARRAY['dark_fiber', 'ethernet', 'wdm'])[1 + i % 3], 'Produkt ' || i, i, 2950 + i % 3,
       1 + i % 2, 5000 + i % 20000, 900.5 + i % 500, 'SEK', 36, true, i % 2 = 0, false, true,
       'onnet', 'SL1', false, 30, now()
  FROM generate_series(1, 100000) AS i;

-- Each CESAR2 area links four products and two meet-me nodes.
INSERT INTO cached_area_node_links (link_type, area_dp_oid, area_dp_otype, target_dp_oid, target_dp_otype)
SELECT (ARRAY['product_mono', 'product_pair', 'product_light', 'product_wdm'])[1 + k],
       a, 2913, p, 2950 + p % 3
  FROM generate_series(1, 50000) AS a
  CROSS JOIN generate_series(0, 3) AS k
  CROSS JOIN LATERAL (SELECT 1 + (a * 4 + k) % 100000 AS p) AS pp;
INSERT INTO cached_area_node_links (link_type, area_dp_oid, area_dp_otype, target_dp_oid, target_dp_otype)
SELECT 'meetme', a, 2913, a * 2 + k, 2917
  FROM generate_series(1, 50000) AS a
  CROSS JOIN generate_series(0, 1) AS k;

INSERT INTO telia_af34_cache (street, street_number, entrance, city, postal_code, point_id, twf_connection_point,
                              twf_o_node, twf_o_node_fqn, twf_fixed_price, source, updated_at)
SELECT 'GATAN ' || (i % 3000), (1 + (i / 3000) % 150)::text,
       CASE WHEN i % 7 = 0 THEN 'A' ELSE '' END,
       upper(t.name), (10000 + (i::bigint * 7919) % 90000)::text, 'P' || i,
       CASE WHEN i % 5 <> 0 THEN 'NTP ' || i END,
       CASE WHEN i % 5 <> 0 THEN 'ST' || (i % 3000) END,
       CASE WHEN i % 5 <> 0 THEN 'SE/ST' || (i % 3000) END,
       CASE WHEN i % 5 <> 0 THEN i % 2 = 0 END,
       'csv', now()
  FROM generate_series(1, 1000000) AS i
  JOIN bench_towns AS t ON t.town_no = i % 200;

INSERT INTO network_nodes (station_id, has_presence, node_type, parent_station_id, lat, lon, location)
SELECT 'ST' || i, i % 10 = 0, CASE WHEN i % 3 = 0 THEN 'A' ELSE 'O' END,
       CASE WHEN i % 3 = 0 THEN 'ST' || (i % 300) END,
       t.lat, t.lon, ST_SetSRID(ST_MakePoint(t.lon, t.lat), 4326)
  FROM generate_series(0, 2999) AS i
  JOIN bench_towns AS t ON t.town_no = i % 200;

INSERT INTO price_list_sections (section_code, name_sv)
VALUES ('twf_access', 'Access'), ('otc_inkoppling', 'Inkoppling'), ('otc_anslutning', 'Anslutning');
INSERT INTO price_list_items (section_id, product_code, fee_category, price_category, offering, connection_type,
                              contract_months, amount, engangsniv, item_name_sv)
SELECT s.id, 'twf', 'recurring', chr(65 + c), o, 'first_fiber', m, 300 + c * 50 + m, NULL, 'Access'
  FROM price_list_sections AS s
  CROSS JOIN generate_series(0, 3) AS c
  CROSS JOIN unnest(ARRAY['singel_user', 'multi_user', 'multi_user_dual']) AS o
  CROSS JOIN unnest(ARRAY[12, 36, 60]) AS m
 WHERE s.section_code = 'twf_access';
INSERT INTO price_list_items (section_id, product_code, fee_category, contract_months, amount, engangsniv,
                              item_name_sv)
SELECT s.id, 'twf', 'one_time', m, 1000 * l + m, l::text, s.section_code
  FROM price_list_sections AS s
  CROSS JOIN generate_series(1, 3) AS l
  CROSS JOIN unnest(ARRAY[12, 36, 60]) AS m
 WHERE s.section_code IN ('otc_inkoppling', 'otc_anslutning');

ANALYZE;
