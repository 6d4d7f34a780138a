#include "tests/handlers/fmo_admin_fixtures.hpp"

#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <fmt/format.h>

namespace korvane::testsupport {
namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

std::string MakeZip(const std::vector<ZipEntry>& entries) {
  char path[] = "/tmp/korvane-zip-XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd < 0) throw std::runtime_error("mkstemp");
  ::close(fd);
  int err = 0;
  zip_t* z = zip_open(path, ZIP_TRUNCATE, &err);
  if (z == nullptr) throw std::runtime_error("zip_open");
  for (const auto& e : entries) {
    zip_source_t* src = zip_source_buffer(z, e.content.data(), e.content.size(), 0);
    const zip_int64_t idx = zip_file_add(z, e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
    if (idx < 0) throw std::runtime_error("zip_file_add");
    if (e.symlink) {
      zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(idx), 0, ZIP_OPSYS_UNIX,
                                       static_cast<zip_uint32_t>(S_IFLNK | 0777) << 16);
    }
  }
  if (zip_close(z) != 0) throw std::runtime_error("zip_close");
  std::string bytes = readFile(path);
  std::filesystem::remove(path);
  return bytes;
}

std::string MultipartBody(const std::vector<FormPart>& parts) {
  std::string body;
  for (const auto& p : parts) {
    body += fmt::format("--{}\r\n", kFormBoundary);
    if (p.filename) {
      body += fmt::format("Content-Disposition: form-data; name=\"{}\"; filename=\"{}\"\r\n", p.name, *p.filename);
      body += "Content-Type: application/zip\r\n\r\n";
    } else {
      body += fmt::format("Content-Disposition: form-data; name=\"{}\"\r\n\r\n", p.name);
    }
    body += p.value + "\r\n";
  }
  body += fmt::format("--{}--\r\n", kFormBoundary);
  return body;
}

void WriteSquareShapefile(const std::string& dir, const std::string& stem, double y, double x, double half_side,
                          const std::vector<std::pair<std::string, std::string>>& attributes, bool sweref_prj) {
  std::filesystem::create_directories(dir);
  const double d = half_side;
  const std::string corners =
      fmt::format("[({0},{2}),({0},{3}),({1},{3}),({1},{2}),({0},{2})]", x - d, x + d, y - d, y + d);
  std::string fields;
  std::string values;
  for (const auto& [name, value] : attributes) {
    // A DBF field name holds at most ten characters: longer names are cut, as in
    // the files Telia delivers.
    fields += fmt::format("w.field({:?}, 'C', 50)\n", name.substr(0, 10));
    values += fmt::format("{:?},", value);
  }
  const std::string prj =
      sweref_prj
          ? R"(PROJCS["SWEREF99_TM",GEOGCS["GCS_SWEREF99",DATUM["D_SWEREF99",SPHEROID["GRS_1980",6378137.0,298.257222101]],PRIMEM["Greenwich",0.0],UNIT["Degree",0.0174532925199433]],PROJECTION["Transverse_Mercator"],PARAMETER["False_Easting",500000.0],PARAMETER["False_Northing",0.0],PARAMETER["Central_Meridian",15.0],PARAMETER["Scale_Factor",0.9996],PARAMETER["Latitude_Of_Origin",0.0],UNIT["Meter",1.0]])"
          : R"(GEOGCS["GCS_WGS_1984",DATUM["D_WGS_1984",SPHEROID["WGS_1984",6378137.0,298.257223563]],PRIMEM["Greenwich",0.0],UNIT["Degree",0.0174532925199433]])";
  const std::string script = fmt::format(
      "import shapefile\n"
      "w = shapefile.Writer({:?}, shapeType=shapefile.POLYGON)\n"
      "{}"
      "w.poly([{}])\n"
      "w.record({})\n"
      "w.close()\n"
      "open({:?}, 'w').write({:?})\n",
      dir + "/" + stem, fields, corners, values, dir + "/" + stem + ".prj", prj);
  const std::string script_path = dir + "/.write_shapefile.py";
  std::ofstream(script_path) << script;
  const int rc = std::system(("/usr/bin/python3 " + script_path).c_str());
  std::filesystem::remove(script_path);
  if (rc != 0) throw std::runtime_error("writing the shapefile failed (is python3-pyshp installed?)");
}

std::vector<ZipEntry> FilesAsEntries(const std::string& dir, const std::string& prefix) {
  std::vector<ZipEntry> out;
  for (const auto& f : std::filesystem::directory_iterator(dir)) {
    if (f.is_regular_file()) {
      out.push_back({prefix + f.path().filename().string(), readFile(f.path().string())});
    }
  }
  return out;
}

std::string RealShapeimportVenv() { return std::string(KORVANE_SOURCE_DIR) + "/tools/shapeimport/.venv"; }

}  // namespace korvane::testsupport
