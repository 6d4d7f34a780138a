// The pool as the entity layer's driver: each lease of the layer is a pool lease,
// so the pool's handling of deadlines, cancellation and broken connections applies
// to every statement.
#include "internal/ent/pool_client.hpp"

#include <memory>
#include <utility>

#include "internal/storage/pool/pool.hpp"

namespace korvane::ent {
namespace {

class PoolLease : public Lease {
 public:
  explicit PoolLease(pool::Lease lease) : lease_(std::move(lease)) {}
  pqxx::connection_base& Connection() override { return lease_.Connection(); }
  core::Error Failure(const std::exception& e) override { return lease_.Failure(e); }
  bool InFailedTransaction() const override { return lease_.InFailedTransaction(); }

 private:
  pool::Lease lease_;
};

class PoolDriver : public Driver {
 public:
  explicit PoolDriver(pool::Pool& pool) : pool_(pool) {}

  core::Result<std::unique_ptr<Lease>> Acquire(const core::Context& ctx) override {
    auto lease = pool_.Acquire(ctx);
    if (!lease) {
      return core::Fail(lease.error());
    }
    return std::make_unique<PoolLease>(std::move(*lease));
  }

 private:
  pool::Pool& pool_;
};

}  // namespace

Client NewClient(pool::Pool& pool, Clock clock) { return Client(std::make_unique<PoolDriver>(pool), std::move(clock)); }

}  // namespace korvane::ent
