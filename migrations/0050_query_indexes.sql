-- Indexes for the hand-written storage queries at national scale (a million cached
-- nodes and AF34 cache rows, a hundred thousand fibre areas). The entity indexes and
-- the plain geometry and geography indexes come with the tables; these serve the
-- address look-ups, the per-provider spatial look-ups and the catchment listings.

-- Nodes by property designation, by street prefix within a postal code, and by
-- normalised street and postal code: the expressions are exactly those of the
-- statements, which is what lets the planner use them.
CREATE INDEX cached_nodes_cesar2_property_designation
  ON cached_nodes (property_designation) WHERE backend = 'cesar2';
CREATE INDEX cached_nodes_cesar2_postal_code_nospace
  ON cached_nodes (REPLACE(postal_code, ' ', '')) WHERE backend = 'cesar2';
CREATE INDEX cached_nodes_cesar2_normalised_address
  ON cached_nodes (regexp_replace(postal_code, '[^0-9]', '', 'g'), REPLACE(lower(trim(street)), ' ', ''))
  WHERE backend = 'cesar2';

-- Containment of a point in the current areas of one kind. On the whole table the
-- planner would combine the spatial index with a bitmap of every CESAR2 area (or
-- every TWF zone); these hold only the rows the look-ups can return.
CREATE INDEX fiber_areas_cesar2_current_geometry
  ON fiber_areas USING gist (geometry) WHERE provider = 'cesar2' AND is_current;
CREATE INDEX fiber_areas_twf_current_geometry
  ON fiber_areas USING gist (geometry) WHERE source_type = 'telia_twf' AND is_current;
-- The current zones of one station (catchments).
CREATE INDEX fiber_areas_twf_current_tillhorand
  ON fiber_areas ((properties->>'tillhorand')) WHERE source_type = 'telia_twf' AND is_current;

-- The TWF availability look-up matches upper(street) by prefix, as a range of the
-- pattern operator class (byte order; the database collation is not C).
CREATE INDEX telia_af34_cache_street_prefix
  ON telia_af34_cache (upper(street) text_pattern_ops, street_number);
-- A station's AF34 catchment: its rows in listing order, so a page is read straight
-- from the index.
CREATE INDEX telia_af34_cache_o_node_listing
  ON telia_af34_cache (twf_o_node, city, street, id);
