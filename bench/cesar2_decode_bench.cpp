// Decoding a large CESAR2 node list: the typed, streamed decode against nlohmann's
// bare SAX parse of the same bytes (the floor any SAX-based decode stands on), and
// the peak memory of the decode against the size of the body.
//
// The body is a generated area-node answer of about 100 MB (KORVANE_BENCH_MB to
// change it) with every key an area node declares, codelist entries in the forms
// CESAR2 sends, a point geometry and nearest-node references per node.
//
// Reported counters: MB/s of body per second, nodes, and for the memory cases
// peak_rss_over_body: for the decode alone (peak RSS during the decode - RSS
// before it + body) / body, that is the body plus everything the decode
// allocated; for the whole fetch (peak RSS - RSS before) / body, everything the
// download and decode held at once. Both use a fresh process high-water mark (the
// kernel's clear_refs reset). The fetch runs twice and reports the second run:
// the first also pays the transfer machinery's one-time set-up.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/backend/cesar2/client.hpp"
#include "internal/backend/cesar2/decode.hpp"
#include "tests/support/fake_peer.hpp"

namespace {

using korvane::cesar2::NodeKind;

std::size_t targetBytes() {
  if (const char* mb = std::getenv("KORVANE_BENCH_MB")) {
    return static_cast<std::size_t>(std::atol(mb)) * 1024 * 1024;
  }
  return 100u * 1024 * 1024;
}

std::string codelist(std::string_view code, int value, std::string_view text, std::string_view label) {
  return fmt::format(R"({{"code":"{}","value":{},"text":"{}","label":"{}"}})", code, value, text, label);
}

// One area-node wrapper, shaped like CESAR2's: every declared key, Swedish text.
void appendNode(std::string& out, long i) {
  const bool yes = i % 3 != 0;
  out += fmt::format(
      R"({{"area_node":{{"dp_oid":{},"dp_otype":12,"dp_subtype":{},"dp_mod":"2024-0{}-1{}T08:1{}:00Z","org_unit_id":57,)"
      R"("obj_name":"Storgatan {} lgh {}","obj_id":"AN-{:08}","uuid":"6f1c2a9e-{:04x}-4c1b-9d3e-{:012x}",)"
      R"("street":"Storgatan {}","post_no":"1{:04}","locality":"Sundsvall","building":"Hus {}","county":"Västernorrlands län",)"
      R"("country":"Sverige","copy_address_flag":{},"location_description":"Fiberskåp i källarplan, vänster om hissen",)"
      R"("property_designation":"Sundsvall Stenstaden {}:{}","property_type":{},"remark":"{}",)"
      R"("connection_state":{},"closest_parent_node":"NOD-{:06}","dark_fiber":{},"ethernet":{},"wdm":{},)"
      R"("placement":{},"power":{},"redundancy":{},"pipe_and_duct":{},"pole":{}}},)"
      R"("geometry_local":[{{"dp_ctype":1,"shape":{{"type":"Point","coordinates":[{}.{},{}.{}]}}}}],)"
      R"("nearest_a_nodes":[{{"dp_otype":14,"dp_oid":{}}},{{"dp_otype":14,"dp_oid":{}}}],"site_access_product":[]}})",
      100000000 + i, i % 4, i % 9 + 1, i % 10, i % 6, i % 200 + 1, i % 1000, i, i % 65536, i, i % 200 + 1, i % 10000,
      i % 20, i % 2, i % 500, i % 90, codelist("1", 1, "Flerbostadshus", "Fastighetstyp"),
      i % 5 == 0 ? "Tillträde via fastighetsägaren" : "",
      codelist("0", static_cast<int>(i % 3), "Ansluten", "Anslutningsstatus"), i % 777,
      codelist(yes ? "Y" : "N", yes ? 1 : 0, yes ? "Ja" : "Nej", "Svartfiber"), codelist("Y", 1, "Ja", "Ethernet"),
      codelist("N", 0, "Nej", "Våglängd"), codelist("Y", 1, "Ja", "Placering"), codelist("N", 0, "Nej", "Kraft"),
      codelist("N", 0, "Nej", "Redundans"), i % 4, codelist("N", 0, "Nej", "Stolpe"), 600000 + i % 90000, i % 100,
      6900000 + i % 90000, i % 100, 200000 + i, 300000 + i);
}

const std::string& body() {
  static const std::string text = [] {
    std::string out;
    const std::size_t want = targetBytes();
    out.reserve(want + 4096);
    out += R"({"area_nodes":[)";
    for (long i = 0; out.size() < want; ++i) {
      if (i > 0) out.push_back(',');
      appendNode(out, i);
    }
    out += "]}";
    return out;
  }();
  return text;
}

// A handler that accepts every event and keeps nothing.
struct NullSax : nlohmann::json_sax<nlohmann::json> {
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};

void BM_PlainSAXParse(benchmark::State& state) {
  const std::string& b = body();
  for (auto _ : state) {
    NullSax sax;
    const bool ok = nlohmann::json::sax_parse(b.data(), b.data() + b.size(), &sax);
    if (!ok) state.SkipWithError("parse failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * b.size()));
}

void BM_TypedDecode(benchmark::State& state) {
  const std::string& b = body();
  std::size_t nodes = 0;
  for (auto _ : state) {
    auto decoded = korvane::cesar2::decodeNodes<NodeKind::Area>(b);
    if (!decoded) {
      state.SkipWithError(decoded.error().Message().c_str());
      break;
    }
    nodes = decoded->size();
    benchmark::DoNotOptimize(decoded->data());
    // Freeing the records is not part of decoding them.
    state.PauseTiming();
    decoded->clear();
    decoded->shrink_to_fit();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * b.size()));
  state.counters["nodes"] = static_cast<double>(nodes);
  state.counters["body_MB"] = static_cast<double>(b.size()) / (1024.0 * 1024.0);
}

// Resident set size now and its high-water mark, in bytes.
std::pair<long, long> rss() {
  std::ifstream status("/proc/self/status");
  std::string line;
  long now = 0;
  long peak = 0;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) now = std::atol(line.c_str() + 6) * 1024;
    if (line.rfind("VmHWM:", 0) == 0) peak = std::atol(line.c_str() + 6) * 1024;
  }
  return {now, peak};
}

void resetPeak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

void BM_TypedDecodePeakMemory(benchmark::State& state) {
  const std::string& b = body();
  double ratio = 0;
  for (auto _ : state) {
    state.PauseTiming();
    resetPeak();
    const long before = rss().first;
    state.ResumeTiming();
    {
      auto decoded = korvane::cesar2::decodeNodes<NodeKind::Area>(b);
      benchmark::DoNotOptimize(decoded);
      state.PauseTiming();
      const long peak = rss().second;
      ratio = static_cast<double>(peak - before + static_cast<long>(b.size())) / static_cast<double>(b.size());
      state.ResumeTiming();
    }
  }
  state.counters["peak_rss_over_body"] = ratio;
}

// The whole fetch: a fake CESAR2 in a child process (so that its copy of the
// answer does not count) serves the node list with its Content-Length, and the
// client downloads and decodes it. peak_rss_over_body is everything the fetch
// held at its peak (body buffer, transfer buffers, records) over the body size.
void BM_FetchPeakMemory(benchmark::State& state) {
  const std::string& b = body();
  int ports[2];
  if (pipe(ports) != 0) {
    state.SkipWithError("pipe");
    return;
  }
  const pid_t child = fork();
  if (child == 0) {
    close(ports[0]);
    korvane::testsupport::FakePeer peer;
    peer.On("GET", "/dpwholesale/area-nodes/org/57", korvane::testsupport::FakeResponse{200, b});
    const int port = peer.Port();
    if (write(ports[1], &port, sizeof port) != sizeof port) _exit(1);
    pause();
    _exit(0);
  }
  close(ports[1]);
  int port = 0;
  if (read(ports[0], &port, sizeof port) != sizeof port) {
    state.SkipWithError("fake peer did not start");
    return;
  }
  close(ports[0]);
  korvane::config::CESAR2Config cfg;
  cfg.BaseURL = "http://127.0.0.1:" + std::to_string(port);
  auto client = korvane::cesar2::NewBulkClient(cfg);
  double ratio = 0;
  std::size_t nodes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    resetPeak();
    const long before = rss().first;
    state.ResumeTiming();
    auto ctx = korvane::core::Context::Background();
    auto got = client->GetAreaNodesByOrg(ctx, "57");
    state.PauseTiming();
    if (!got) {
      state.SkipWithError(got.error().Message().c_str());
    } else {
      nodes = got->size();
      ratio = static_cast<double>(rss().second - before) / static_cast<double>(b.size());
    }
    state.ResumeTiming();
  }
  kill(child, SIGTERM);
  waitpid(child, nullptr, 0);
  state.counters["peak_rss_over_body"] = ratio;
  state.counters["nodes"] = static_cast<double>(nodes);
}

}  // namespace

BENCHMARK(BM_FetchPeakMemory)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_PlainSAXParse)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TypedDecode)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TypedDecodePeakMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
