#include "internal/server/answer_head.hpp"

#include <bitset>
#include <charconv>
#include <string_view>

#include <boost/beast/http/status.hpp>

namespace korvane::server::detail {
namespace {

constexpr std::size_t kMaxFields = 64;
// Beast keeps a field's name and value lengths (plus two) in 16 bits.
constexpr std::size_t kMaxFieldPart = 65'533;

// As Beast stores a value: without the spaces and tabs around it.
std::string_view trimmed(std::string_view v) {
  const auto first = v.find_first_not_of(" \t");
  if (first == std::string_view::npos) {
    return {};
  }
  return v.substr(first, v.find_last_not_of(" \t") - first + 1);
}

// The fields whose meaning the listener sets itself.
bool framingField(std::string_view name) {
  return handlers::EqualFoldASCII(name, "Connection") || handlers::EqualFoldASCII(name, "Content-Length") ||
         handlers::EqualFoldASCII(name, "Transfer-Encoding");
}

void appendField(std::string& out, std::string_view name, std::string_view value) {
  out.append(name);
  out.append(": ");
  out.append(trimmed(value));
  out.append("\r\n");
}

}  // namespace

bool AppendAnswerHead(std::string& out, const handlers::Response& answer, unsigned version, bool keep_alive) {
  const int status = answer.status;
  if (status < 200 || status > 599 || status == 204 || status == 304 || version > 99) {
    return false;
  }
  const auto& fields = answer.headers.All();
  if (fields.size() > kMaxFields) {
    return false;
  }
  for (const auto& [name, value] : fields) {
    if (name.size() > kMaxFieldPart || value.size() > kMaxFieldPart || framingField(name)) {
      return false;
    }
  }

  const auto reason = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status));
  const char line[] = {'H',
                       'T',
                       'T',
                       'P',
                       '/',
                       static_cast<char>('0' + version / 10),
                       '.',
                       static_cast<char>('0' + version % 10),
                       ' ',
                       static_cast<char>('0' + status / 100),
                       static_cast<char>('0' + status / 10 % 10),
                       static_cast<char>('0' + status % 10),
                       ' '};
  out.append(line, sizeof line);
  out.append(reason.data(), reason.size());
  out.append("\r\n");

  // Beast lists a field after the last one of the same name before it, so fields
  // of one name come out together where the first of them stood.
  std::bitset<kMaxFields> written;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (written[i]) {
      continue;
    }
    appendField(out, fields[i].first, fields[i].second);
    for (std::size_t j = i + 1; j < fields.size(); ++j) {
      if (!written[j] && handlers::EqualFoldASCII(fields[j].first, fields[i].first)) {
        appendField(out, fields[j].first, fields[j].second);
        written[j] = true;
      }
    }
  }

  if (version < 11 && keep_alive) {
    out.append("Connection: keep-alive\r\n");
  } else if (version >= 11 && !keep_alive) {
    out.append("Connection: close\r\n");
  }
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, answer.body.size()).ptr;
  out.append("Content-Length: ");
  out.append(digits, static_cast<std::size_t>(end - digits));
  out.append("\r\n\r\n");
  return true;
}

}  // namespace korvane::server::detail
