#pragma once
// What the shapefile import tests upload, made by the tests themselves: ZIP archives
// (with symbolic-link entries when asked), multipart form bodies, and small polygon
// shapefiles written with Debian's pyshp.

#include <optional>
#include <string>
#include <vector>

namespace korvane::testsupport {

struct ZipEntry {
  std::string name;
  std::string content;  // the link target for a symbolic link
  bool symlink = false;
};

// The bytes of a ZIP archive holding `entries` in order (deflated).
std::string MakeZip(const std::vector<ZipEntry>& entries);

struct FormPart {
  std::string name;
  std::string value;
  std::optional<std::string> filename;  // set: a file part
};

inline constexpr const char* kFormBoundary = "korvane-test-boundary-7d1f";

// A multipart/form-data body with kFormBoundary.
std::string MultipartBody(const std::vector<FormPart>& parts);
inline std::string MultipartContentType() { return std::string("multipart/form-data; boundary=") + kFormBoundary; }

// A square polygon written as <dir>/<stem>.shp/.shx/.dbf/.prj with the given text
// attributes, each under its name cut to the DBF's ten characters. With `sweref_prj` the centre is (northing, easting)
// in SWEREF 99 TM and `half_side` in metres, under an ESRI .prj of SWEREF 99 TM; otherwise the centre is (latitude,
// longitude) in WGS84 and `half_side` in degrees, under a WGS84 .prj.
void WriteSquareShapefile(const std::string& dir, const std::string& stem, double y, double x, double half_side,
                          const std::vector<std::pair<std::string, std::string>>& attributes, bool sweref_prj);

// Every file of `dir` (not recursive) as archive entries under `prefix`.
std::vector<ZipEntry> FilesAsEntries(const std::string& dir, const std::string& prefix = "");

// The Python environment of the real import tool in the source tree.
std::string RealShapeimportVenv();

}  // namespace korvane::testsupport
