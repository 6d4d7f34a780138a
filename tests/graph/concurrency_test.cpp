// One published graph searched from many threads at once gives every thread the
// answers a lone search gives.

#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "internal/graph/graph.hpp"

namespace korvane::graph {
namespace {

TEST(GraphConcurrencyTest, ParallelSearchesAgreeWithSequentialOnes) {
  // A ring of 200 stations, every tenth with presence, with chords.
  Graph built = New();
  constexpr int kStations = 200;
  for (int i = 0; i < kStations; ++i) {
    Node n;
    n.StationID = "s" + std::to_string(i);
    // Gives 20 presence stations: s0, s10 and so on to s190.
    n.HasPresence = i % 10 == 0;
    // Latitudes run from 55 to 64.95 and longitudes from 12 to 13.8, so no station lies at (0, 0),
    // which the nearest search treats as having no position.
    n.Lat = 55 + i * 0.05;
    n.Lon = 12 + (i % 7) * 0.3;
    built.AddNode(n);
  }
  for (int i = 0; i < kStations; ++i) {
    Edge ring;
    ring.MRC = 1 + i % 5;
    // The modulo joins s199 back to s0. This ring connects every station, which the unchecked
    // dereferences in the answer lambda depend on.
    built.AddEdge("s" + std::to_string(i), "s" + std::to_string((i + 1) % kStations), ring);
    Edge chord;
    chord.MRC = 7;
    // Chords jump around the ring: s1 to s13, s20 to s60 (260 - 200). For i = 0, 50, 100 and 150
    // the chord leads back to its own station.
    built.AddEdge("s" + std::to_string(i), "s" + std::to_string((i * 13) % kStations), chord);
  }
  // From here on the graph is reachable only as const, so the threads can search it but not add to
  // it.
  const auto g = std::make_shared<const Graph>(std::move(built));

  struct Answer {
    std::vector<std::string> shortest;
    std::vector<std::string> presence;
    std::string nearest;
  };
  auto answer = [&](int i) {
    Answer a;
    // The target never equals the start, as that would need 36*i + 11 to be a multiple of 200, and
    // it is odd. Station 1, for instance, searches for s48.
    a.shortest =
        g->ShortestPath("s" + std::to_string(i), "s" + std::to_string((i * 37 + 11) % kStations), kCostMRC)->Nodes;
    a.presence = g->CheapestPathToPresence("s" + std::to_string(i), kCostMRC)->Nodes;
    a.nearest = g->NearestPresenceNode(55 + i * 0.05, 12.1).node->StationID;
    return a;
  };
  std::vector<Answer> want;
  // The lone run fills the expected answers before any thread exists. It also performs the first
  // search, so the threads below meet a graph whose links are already laid out.
  for (int i = 0; i < kStations; ++i) {
    want.push_back(answer(i));
  }

  constexpr int kThreads = 8;
  // One counter per thread, so no two threads write the same element and no atomic is needed.
  std::vector<int> mismatches(kThreads, 0);
  {
    // jthread joins in its destructor, so the closing brace of this block waits for all threads
    // before the counters are read.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int round = 0; round < 5; ++round) {
          for (int i = 0; i < kStations; ++i) {
            // The offset makes the threads search different stations at the same moment: thread 3
            // starts at s51.
            const Answer a = answer((i + t * 17) % kStations);
            const Answer& w = want[(i + t * 17) % kStations];
            // Whole node lists are compared, so a search must also settle equal-cost paths the
            // same way each time.
            if (a.shortest != w.shortest || a.presence != w.presence || a.nearest != w.nearest) {
              ++mismatches[t];
            }
          }
        }
      });
    }
  }
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(mismatches[t], 0) << "thread " << t;
  }
}

// The first searches of a fresh graph lay its links out; many starting at once
// must all wait for one layout and agree with a graph searched alone.
TEST(GraphConcurrencyTest, FirstSearchesOfAFreshGraphRunInParallel) {
  constexpr int kStations = 300;
  // Called twice to get two separate graphs with equal content, neither of them searched yet.
  const auto build = [] {
    Graph g = New();
    for (int i = 0; i < kStations; ++i) {
      Node n;
      n.StationID = "s" + std::to_string(i);
      n.HasPresence = i % 25 == 0;
      g.AddNode(n);
    }
    for (int i = 0; i < kStations; ++i) {
      Edge e;
      e.MRC = 1 + i % 7;
      g.AddEdge("s" + std::to_string(i), "s" + std::to_string((i + 1) % kStations), e);
      e.MRC = 11;
      g.AddEdge("s" + std::to_string(i), "s" + std::to_string((i * 7) % kStations), e);
    }
    return std::make_shared<const Graph>(std::move(g));
  };
  const auto alone = build();
  const auto shared = build();

  constexpr int kThreads = 8;
  std::latch start(kThreads);
  std::vector<int> mismatches(kThreads, 0);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        // Holds each thread until all eight have arrived, so that thread creation time does not
        // spread out the first searches.
        start.arrive_and_wait();
        // The starts run from s1 to s218 and the targets from s150 to s269, all below 300, and no
        // thread gets the same station for both.
        const std::string from = "s" + std::to_string(t * 31 + 1);
        const std::string to = "s" + std::to_string(t * 17 + 150);
        // The shared graph is searched first, straight after the latch, because any work placed
        // before it would make the overlap less likely.
        const auto got = shared->ShortestPath(from, to, kCostMRC);
        const auto want = alone->ShortestPath(from, to, kCostMRC);
        // Only the cost is compared here. A missing path counts as a mismatch, and testing for it
        // first guards the dereferences.
        if (!got || !want || got->TotalMRC != want->TotalMRC) {
          ++mismatches[t];
        }
        const auto got_presence = shared->CheapestPathToPresence(from, kCostMRC);
        const auto want_presence = alone->CheapestPathToPresence(from, kCostMRC);
        if (!got_presence || !want_presence || got_presence->TotalMRC != want_presence->TotalMRC) {
          ++mismatches[t];
        }
      });
    }
  }
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(mismatches[t], 0) << "thread " << t;
  }
}

}  // namespace
}  // namespace korvane::graph
