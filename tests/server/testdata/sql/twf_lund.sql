-- A TWF zone around Lund with its station POP, priced for Multi User at 36 months in
-- category P4, and the AF34 row of Storgatan 12, Lund, with POP as its O-node.
INSERT INTO fiber_areas (source_type, provider, provider_area_id, area_type, name, geometry_hash, properties,
    valid_from, is_current, created_at, updated_at, geometry)
  VALUES ('telia_twf', 'telia', 'Z-LUND', 'fixed_price', 'Lund 4', 'h',
    '{"priskategori": "P4", "engangsniv": "2", "tillhorand": "POP"}', now(), true, now(), now(),
    ST_MakeEnvelope(13.0, 55.0, 14.0, 56.0, 4326));
INSERT INTO price_list_sections (id, section_code) VALUES (1, 'twf_access'), (2, 'otc_inkoppling'),
  (3, 'otc_anslutning');
INSERT INTO price_list_items (section_id, product_code, fee_category, price_category, offering,
    connection_type, contract_months, amount, engangsniv, item_name_sv, is_active, valid_until) VALUES
  (1, 'twf', 'recurring', 'P4', 'multi_user', 'first_fiber', 36, 400, NULL, 'x', true, NULL);
INSERT INTO telia_af34_cache (street, street_number, entrance, city, postal_code, point_id,
    twf_connection_point, twf_o_node, twf_capacity_color, twf_offers, source, updated_at)
  VALUES ('STORGATAN', '12', '', 'LUND', '22222', 'P-12', 'NTP-1', 'POP', 1, 'Multi User MRC=P4', 'bff', now());
