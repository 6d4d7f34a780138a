-- Availability answers and the CESAR2 export ask for the newest sync time of one
-- organisation's current areas. The organisation sits in the properties document,
-- so without an index on it every such question reads every current area.
CREATE INDEX fiber_areas_current_org_unit_id ON fiber_areas ((properties->>'org_unit_id'), provider)
  WHERE is_current;
