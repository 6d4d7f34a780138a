"""Reads the areas of a shapefile: attributes, GeoJSON geometry and the .prj text."""

import datetime
import decimal
import json
import os

import shapefile

# Attribute names tried, in order, for the area's identifier and its name. DBF
# field names are at most ten characters, so Telia's longer names come truncated.
ID_FIELDS = (
    "provider_area_id",
    "area_id",
    "zone_id",
    "zon_id",
    "zonid",
    "villafiber",
    "omrade_id",
    "id",
    "objectid",
    "fid",
)
NAME_FIELDS = ("name", "namn", "zone_name", "zon_namn", "zonnamn", "omrade", "beskrivnin")

# TWF keys that readers compare as text, whatever type the DBF field has.
TEXT_KEYS = ("tillhorand", "overordnad", "priskategori", "engangsniv", "manadsniva")

# Every attribute key the server's readers (graph loading, zone and area lookups)
# and this tool look up. A DBF field name holds at most ten characters, so the
# longer ones arrive cut to ten and are stored under the full key.
READER_KEYS = (
    "tillhorand",
    "overordnad",
    "priskategori",
    "engangsniv",
    "manadsniva",
    "zone_color",
    "connectivity_status",
    "org_unit_id",
    "area_type",
) + ID_FIELDS + NAME_FIELDS
DBF_NAME_LENGTH = 10
TRUNCATED_KEYS = {k[:DBF_NAME_LENGTH]: k for k in READER_KEYS if len(k) > DBF_NAME_LENGTH}

AREA_TYPES = ("fixed_price", "offer", "sales", "dark_fiber", "fmo", "other")


class Area:
    __slots__ = ("provider_area_id", "name", "area_type", "properties", "geojson")

    def __init__(self, provider_area_id, name, area_type, properties, geojson):
        self.provider_area_id = provider_area_id
        self.name = name
        self.area_type = area_type
        self.properties = properties
        self.geojson = geojson


class Shapefile:
    """The areas of one shapefile, with the count of records that had no usable shape."""

    def __init__(self, areas, skipped, prj):
        self.areas = areas
        self.skipped = skipped
        self.prj = prj


def _sidecar(shp_path, ext):
    """The file beside the .shp with the extension `ext`, in any letter case (a
    delivery may hold Zones.SHP beside zones.dbf)."""
    folder = os.path.dirname(shp_path) or "."
    stem = os.path.splitext(os.path.basename(shp_path))[0].lower()
    for entry in sorted(os.listdir(folder)):
        name, found_ext = os.path.splitext(entry)
        if name.lower() == stem and found_ext.lower() == ext:
            return os.path.join(folder, entry)
    return None


def _encoding(shp_path):
    cpg = _sidecar(shp_path, ".cpg")
    if cpg:
        with open(cpg, encoding="ascii", errors="replace") as f:
            text = f.read().strip()
        if text:
            return text
    return "utf-8"


def _json_value(value):
    if isinstance(value, (datetime.date, datetime.datetime)):
        return value.isoformat()
    if isinstance(value, decimal.Decimal):
        return int(value) if value == value.to_integral_value() else float(value)
    if isinstance(value, float) and value.is_integer():
        return int(value)
    if isinstance(value, bytes):
        return value.decode("latin-1")
    if isinstance(value, str):
        return value.strip()
    return value


def _properties(record, field_names):
    props = {}
    for name, value in zip(field_names, record):
        value = _json_value(value)
        if value is None or value == "":
            continue
        if name in TEXT_KEYS:
            value = str(value)
        props[name] = value
    return props


def _first(props, candidates):
    for key in candidates:
        value = props.get(key)
        if value is not None and str(value) != "":
            return str(value)
    return None


def read(shp_path, default_area_type, check=None):
    """Reads every record of the shapefile. Attribute names are lower-cased; a
    record without a polygon is skipped and counted. Identifiers come from the
    first ID_FIELDS field whose values are present and unique across the file,
    else from the record number. `check`, when given, is called between records
    and may raise to end the reading."""
    check = check or (lambda: None)
    encoding = _encoding(shp_path)
    try:
        records = _read_records(shp_path, encoding, check)
    except UnicodeDecodeError:
        # Older deliveries are Latin-1 without a .cpg file.
        records = _read_records(shp_path, "latin-1", check)

    prj_path = _sidecar(shp_path, ".prj")
    prj = None
    if prj_path:
        with open(prj_path, encoding="latin-1") as f:
            prj = f.read().strip() or None

    id_field = None
    for key in ID_FIELDS:
        values = [props.get(key) for props, _ in records]
        if all(v is not None and str(v) != "" for v in values) and len({str(v) for v in values}) == len(values):
            id_field = key
            break

    areas = []
    skipped = 0
    for number, (props, geometry) in enumerate(records, start=1):
        if geometry is None or geometry.get("type") not in ("Polygon", "MultiPolygon"):
            skipped += 1
            continue
        area_id = str(props[id_field]) if id_field else str(number)
        name = _first(props, NAME_FIELDS) or area_id
        area_type = props.get("area_type")
        if area_type not in AREA_TYPES:
            area_type = default_area_type
        areas.append(Area(area_id, name, area_type, props, json.dumps(geometry)))
    return Shapefile(areas, skipped, prj)


def _field_names(fields):
    """The attribute keys of the DBF fields: lower-cased, and a name cut to the DBF
    length put back to the full key the readers use, unless the file also has a
    field of that full name."""
    names = [f[0].lower() for f in fields]
    present = set(names)
    return [
        TRUNCATED_KEYS[n] if n in TRUNCATED_KEYS and TRUNCATED_KEYS[n] not in present else n
        for n in names
    ]


def _open_members(shp_path):
    """The .shp, .shx and .dbf of the shapefile opened for reading, each found
    without regard to letter case; the .shx is optional."""
    dbf = _sidecar(shp_path, ".dbf")
    if dbf is None:
        raise FileNotFoundError("no .dbf file beside %s" % os.path.basename(shp_path))
    shx = _sidecar(shp_path, ".shx")
    files = {"shp": open(shp_path, "rb")}
    try:
        files["dbf"] = open(dbf, "rb")
        if shx is not None:
            files["shx"] = open(shx, "rb")
    except BaseException:
        for f in files.values():
            f.close()
        raise
    return files


def _read_records(shp_path, encoding, check):
    files = _open_members(shp_path)
    try:
        return _read_open_records(files, encoding, check)
    finally:
        for f in files.values():
            f.close()


def _read_open_records(files, encoding, check):
    with shapefile.Reader(encoding=encoding, **files) as sf:
        field_names = _field_names(sf.fields[1:])
        out = []
        for shape_record in sf.iterShapeRecords():
            check()
            shape = shape_record.shape
            geometry = None
            if shape.shapeType != shapefile.NULL and shape.points:
                geometry = shape.__geo_interface__
            out.append((_properties(list(shape_record.record), field_names), geometry))
        return out
