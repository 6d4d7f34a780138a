/*
 * Pins the status codes and exact bytes of the shared answer helpers, and the parsing of HTTP
 * dates and page parameters. The tests hand a fresh Response or Request to a helper and compare
 * what it left there or returned. Errors take two steps: MapErrorToResponse turns a core::Error
 * into a status and a body, and respondJSON writes that pair. The tests share no state, so they
 * can run in any order.
 */
#include "internal/server/handlers/respond.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "internal/backend/backend_error.hpp"
#include "internal/server/handlers/http_date.hpp"
#include "internal/server/handlers/respond_envelope.hpp"
#include "internal/server/handlers/telia/telia_respond.hpp"

namespace korvane::handlers {
namespace {

using namespace std::chrono;

TEST(RespondTest, JSONBodyEscapesAndEndsWithALineFeed) {
  Response w;
  respondJSONWith(w, 201, [](core::JSONWriter& out) {
    out.BeginObject().Field("b", "<a href=\"x\">&</a>").Field("a", 1).EndObject();
  });
  EXPECT_EQ(w.status, 201);
  EXPECT_EQ(w.headers.Get("Content-Type"), "application/json");
  EXPECT_EQ(w.body, "{\"b\":\"\\u003ca href=\\\"x\\\"\\u003e\\u0026\\u003c/a\\u003e\",\"a\":1}\n");
}

TEST(RespondTest, ErrorBodies) {
  Response w;
  respondError(w, 400, "bad <input>");
  EXPECT_EQ(w.status, 400);
  EXPECT_EQ(w.body, R"({"success":false,"error":{"code":"API_ERROR","message":"bad \u003cinput\u003e"}})"
                    "\n");

  // An error that carries no supplier code maps to 500 with a fixed text; its own message, "boom"
  // here, must not reach the client.
  const auto [status, body] = MapErrorToResponse(core::Error("boom"));
  EXPECT_EQ(status, 500);
  Response m;
  respondJSON(m, status, body);
  EXPECT_EQ(m.body, R"({"success":false,"error":{"code":"INTERNAL_ERROR","message":"An internal error occurred"}})"
                    "\n");
}

// A payload with its own WriteJSON, as the Telia answers have.
struct EnvelopePayload {
  std::string text;
};

// It stands in the same namespace as its argument, so argument-dependent lookup can find it from
// the template that writes the payload.
void WriteJSON(core::JSONWriter& w, const EnvelopePayload& v) { w.BeginObject().Field("text", v.text).EndObject(); }

// The data can be a writer callback or a record with its own WriteJSON. A null meta pointer leaves
// the meta key out, while errors is written as null in every enveloped row; only the bare form has
// data alone.
TEST(RespondTest, Envelopes) {
  const auto list = [](core::JSONWriter& out) { out.BeginArray().Int(1).String("<b>").EndArray(); };
  // A total-only meta still writes page, page_size and total_pages as 0. Setting Backend adds one
  // more key at the end, and without it the key is absent.
  models::Meta with_backend = TotalOnlyMeta(3);
  with_backend.Backend = "cesar2";
  const models::Meta paged{.Total = 25, .Page = 2, .PageSize = 10, .TotalPages = 3};
  struct Case {
    std::string name;
    std::function<void(Response&)> respond;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {"no meta", [&](Response& w) { respondEnvelope(w, list, nullptr); }, 200,
       R"({"success":true,"data":[1,"\u003cb\u003e"],"errors":null})"},
      {"total only",
       [&](Response& w) {
         // The meta is a local passed by address, and the body is compared after it has gone, so
         // the helper must have written it out before returning.
         const models::Meta meta = TotalOnlyMeta(3);
         respondEnvelope(w, list, &meta);
       },
       200,
       R"({"success":true,"data":[1,"\u003cb\u003e"],"meta":{"total":3,"page":0,"page_size":0,"total_pages":0},"errors":null})"},
      {"paged", [&](Response& w) { respondEnvelope(w, list, &paged); }, 200,
       R"({"success":true,"data":[1,"\u003cb\u003e"],"meta":{"total":25,"page":2,"page_size":10,"total_pages":3},"errors":null})"},
      {"meta with a backend", [&](Response& w) { respondEnvelope(w, list, &with_backend); }, 200,
       R"({"success":true,"data":[1,"\u003cb\u003e"],"meta":{"total":3,"page":0,"page_size":0,"total_pages":0,"backend":"cesar2"},"errors":null})"},
      {"a record, created", [](Response& w) { respondSuccess(w, 201, EnvelopePayload{"a&b"}); }, 201,
       R"({"success":true,"data":{"text":"a\u0026b"},"errors":null})"},
      {"a record, partial", [](Response& w) { respondSuccess(w, 206, EnvelopePayload{""}); }, 206,
       R"({"success":true,"data":{"text":""},"errors":null})"},
      {"bare", [&](Response& w) { respondData(w, list); }, 200, R"({"data":[1,"\u003cb\u003e"]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Response w;
    c.respond(w);
    EXPECT_EQ(w.status, c.status);
    EXPECT_EQ(w.headers.Get("Content-Type"), "application/json");
    EXPECT_EQ(w.body, c.body + "\n");
  }
}

// The supplier's code alone decides the status and public code; the "HTTP 500" inside the message
// has no say, so TIMEOUT still gives 504. Some codes are renamed on the way out, such as
// RATE_LIMIT to RATE_LIMIT_EXCEEDED. An unknown code becomes INTERNAL_ERROR but keeps the
// supplier's message and backend name.
TEST(MapErrorToResponseTest, SupplierErrorsByCode) {
  struct Case {
    std::string code;
    int status;
    std::string public_code;
  };
  const Case cases[] = {
      {"TIMEOUT", 504, "TIMEOUT"},
      {"NOT_FOUND", 404, "NOT_FOUND"},
      {"RATE_LIMIT", 429, "RATE_LIMIT_EXCEEDED"},
      {"UNAUTHORIZED", 401, "AUTHENTICATION_REQUIRED"},
      {"BACKEND_ERROR", 502, "BACKEND_ERROR"},
      {"VALIDATION_ERROR", 400, "VALIDATION_ERROR"},
      {"SOMETHING_ELSE", 500, "INTERNAL_ERROR"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    const core::Error err = backend::NewBackendError("telia", c.code, "HTTP 500: <fault>", core::Error("cause"));
    const auto [status, body] = MapErrorToResponse(err);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(body.Error.Code, c.public_code);
    EXPECT_EQ(body.Error.Message, "HTTP 500: <fault>");
    EXPECT_EQ(body.Error.Backend, "telia");
  }

  // Wrapped in context, it is no longer the supplier's own error.
  const core::Error wrapped =
      core::Wrap(backend::NewBackendError("cesar2", "NOT_FOUND", "resource not found: x"), "load node");
  // Unwrapped, this NOT_FOUND would give 404; the added context turns it into a plain 500 with the
  // fixed text and no backend key.
  const auto [status, body] = MapErrorToResponse(wrapped);
  EXPECT_EQ(status, 500);
  Response w;
  respondJSON(w, status, body);
  EXPECT_EQ(w.body, R"({"success":false,"error":{"code":"INTERNAL_ERROR","message":"An internal error occurred"}})"
                    "\n");

  Response mapped;
  const auto [s2, b2] = MapErrorToResponse(backend::NewBackendError("cesar2", "NOT_FOUND", "resource not found: x"));
  respondJSON(mapped, s2, b2);
  EXPECT_EQ(mapped.body,
            R"({"success":false,"error":{"code":"NOT_FOUND","message":"resource not found: x","backend":"cesar2"}})"
            "\n");
}

TEST(CheckNotModifiedTest, Table) {
  // The 600 ms matter: HTTP dates hold whole seconds, so the client sends back 08:49:37 for a file
  // changed at 08:49:37.6. Compared without truncation, the file would look newer each time and
  // 304 would not come.
  const system_clock::time_point modified = sys_days{1994y / November / 6} + 8h + 49min + 37s + 600ms;
  struct Case {
    std::string name;
    std::string if_modified_since;
    bool want_304;
  };
  // A date equal to or later than the truncated time gives 304, and one second earlier doesn't. A
  // date that can't be read, or one in a zone other than GMT, counts as no header at all.
  const Case cases[] = {
      {"absent", "", false},
      {"equal to the truncated time", "Sun, 06 Nov 1994 08:49:37 GMT", true},
      {"later", "Sun, 06 Nov 1994 09:00:00 GMT", true},
      {"one second earlier", "Sun, 06 Nov 1994 08:49:36 GMT", false},
      {"RFC 850 form", "Sunday, 06-Nov-94 08:49:37 GMT", true},
      {"asctime form", "Sun Nov  6 08:49:37 1994", true},
      {"unparsable", "yesterday", false},
      {"wrong zone", "Sun, 06 Nov 1994 08:49:37 CET", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Request r;
    if (!c.if_modified_since.empty()) {
      r.headers.Set("If-Modified-Since", c.if_modified_since);
    }
    Response w;
    EXPECT_EQ(checkNotModified(w, r, modified), c.want_304);
    // Last-Modified is set whether or not the answer is 304, so a full answer gives the client the
    // date for its next request.
    EXPECT_EQ(w.headers.Get("Last-Modified"), "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(w.status, c.want_304 ? 304 : 200);
  }
}

// All three forms must parse to the same instant, while formatting uses only the first. The
// asctime form pads a one-digit day with a space where the others use a zero.
TEST(HTTPDateTest, FormsAndRejects) {
  const HTTPTime t = sys_days{2025y / March / 1} + 14h + 5min + 9s;
  EXPECT_EQ(FormatHTTPDate(t), "Sat, 01 Mar 2025 14:05:09 GMT");
  EXPECT_EQ(ParseHTTPDate("Sat, 01 Mar 2025 14:05:09 GMT"), t);
  EXPECT_EQ(ParseHTTPDate("Saturday, 01-Mar-25 14:05:09 GMT"), t);
  EXPECT_EQ(ParseHTTPDate("Sat Mar  1 14:05:09 2025"), t);
  // The epoch equals a default HTTPTime, so a failed parse has to be told by the empty optional
  // and not by a zero time.
  EXPECT_EQ(ParseHTTPDate("Thursday, 01-Jan-70 00:00:00 GMT"), HTTPTime{});
  // These look nearly right: a day that February lacks, hour 24, a trailing space and an unknown
  // weekday. Each must be refused whole, not rounded or trimmed.
  for (const char* bad : {"", "Sat, 31 Feb 2025 14:05:09 GMT", "Sat, 01 Mar 2025 24:05:09 GMT",
                          "Sat, 01 Mar 2025 14:05:09 GMT ", "Xyz, 01 Mar 2025 14:05:09 GMT"}) {
    EXPECT_FALSE(ParseHTTPDate(bad).has_value()) << bad;
  }
}

// A page below 1 or not a whole number becomes 1, though "+4" reads as 4. A size outside 1 to
// 10000 becomes 10000, so "0" and "-1" give the largest page and not the smallest.
TEST(ParseBulkPaginationTest, Table) {
  struct Case {
    std::string page, page_size;  // "-" means absent
    std::int64_t want_page, want_size;
  };
  const Case cases[] = {
      {"-", "-", 1, 10000}, {"0", "50000", 1, 10000},   {"3", "abc", 3, 10000}, {"-2", "0", 1, 10000},
      {"2", "500", 2, 500}, {"1.5", "10000", 1, 10000}, {"+4", "-1", 4, 10000}, {"", "", 1, 10000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page + " " + c.page_size);
    Request r;
    // An empty value is still added to the query, so the last row tests a parameter that is
    // present but blank.
    if (c.page != "-") r.query.emplace_back("page", c.page);
    if (c.page_size != "-") r.query.emplace_back("page_size", c.page_size);
    const BulkPage p = parseBulkPagination(r);
    EXPECT_EQ(p.page, c.want_page);
    EXPECT_EQ(p.page_size, c.want_size);
  }
}

}  // namespace
}  // namespace korvane::handlers
