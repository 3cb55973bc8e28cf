#include "desktop/store/load_queue.h"

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

namespace store {

namespace {

// What the workers' open batches hold: each claim (a questionnaire's
// identity, a file's summary rows) and the worker whose batch took it. Each
// file's rows take their locks in key order, so single files never deadlock;
// a batch takes them file after file, and two batches that hold what the
// other wants would wait for each other until the server's deadlock timeout
// (a second) aborted one. So a worker whose next file claims what another's
// open batch holds commits its own batch first: then it holds nothing the
// other can wait for, and waits itself at most until the other commits.
class Claims {
 public:
  // Takes `claims` for `worker`; true when another worker holds any of them.
  bool Take(int worker, const std::vector<std::string>& claims) {
    std::lock_guard<std::mutex> lock(mutex_);
    bool clash = false;
    for (const std::string& c : claims) {
      auto [at, added] = holders_.emplace(c, worker);
      if (added)
        held_[worker].push_back(&at->first);
      else if (at->second != worker)
        clash = true;
    }
    return clash;
  }
  // Everything `worker` holds: its batch committed or rolled back.
  void Release(int worker) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<const std::string*>& held = held_[worker];
    for (const std::string* c : held) holders_.erase(*c);
    held.clear();
  }

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, int> holders_;
  std::unordered_map<int, std::vector<const std::string*>> held_;
};

}  // namespace

int DefaultLoadJobs() {
  const unsigned cores = std::thread::hardware_concurrency();
  return static_cast<int>(std::clamp(cores, 1u, 16u));
}

bool LoadQueued(const std::string& url, const std::vector<QueuedFile>& files, int jobs,
                const std::function<void(size_t, const LoadOutcome&)>& report, std::string& error,
                size_t filesPerBatch) {
  jobs = std::max(1, std::min(jobs, static_cast<int>(files.size())));
  std::vector<std::unique_ptr<SurveyStore>> stores;
  for (int i = 0; i < jobs; ++i) {
    std::string why;
    std::unique_ptr<SurveyStore> s = SurveyStore::Open(url, why);
    if (!s) {
      // A server that takes fewer connections gets fewer workers.
      if (stores.empty()) {
        error = why;
        return false;
      }
      break;
    }
    stores.push_back(std::move(s));
  }

  std::atomic<size_t> next{0};
  std::mutex reporting;
  std::vector<std::optional<LoadOutcome>> outcomes(files.size());
  size_t reported = 0;
  auto done = [&](size_t index, LoadOutcome outcome) {
    std::lock_guard<std::mutex> lock(reporting);
    outcomes[index] = std::move(outcome);
    for (; reported < files.size() && outcomes[reported]; ++reported) {
      report(reported, *outcomes[reported]);
      outcomes[reported].reset();
    }
  };
  Claims claims;
  auto read = [&](size_t i) {
    return std::async(std::launch::async, &SurveyStore::ReadForLoad, files[i].path, files[i].request.palmUser);
  };
  auto work = [&](SurveyStore& s, int worker) {
    struct Pending {
      size_t index;
      SurveyStore::ReadArray read;
      LoadOutcome outcome;
    };
    std::vector<Pending> batch;  // the files of the open batch, told once it commits
    bool batched = false;
    std::string why;
    // A batch that cannot commit lost every file in it: each goes in again
    // on its own, and tells its own outcome.
    auto commit = [&]() {
      if (batched && !s.engine().CommitBatch(why))
        for (Pending& p : batch) p.outcome = s.LoadRead(files[p.index].path, p.read, files[p.index].request);
      batched = false;
      claims.Release(worker);
      for (Pending& p : batch) done(p.index, std::move(p.outcome));
      batch.clear();
    };
    size_t i = next.fetch_add(1);
    if (i >= files.size()) return;
    // The next file is read and parsed while this one goes in.
    std::future<SurveyStore::ReadArray> ahead = read(i);
    while (i < files.size()) {
      SurveyStore::ReadArray r = ahead.get();
      const size_t following = next.fetch_add(1);
      if (following < files.size()) ahead = read(following);
      if (claims.Take(worker, r.claims)) {
        commit();  // gives up what the batch held, this file's claims too
        claims.Take(worker, r.claims);
      }
      if (!batched && filesPerBatch > 1) batched = s.engine().BeginBatch(why);
      LoadOutcome o = s.LoadRead(files[i].path, r, files[i].request, !batched);
      if (batched && o.status == LoadOutcome::Status::Failed && s.engine().Retryable(o.message)) {
        // A loader of another process waits for what this batch holds, or
        // this one for its: the batch commits what it has, and the file goes
        // in alone, retried as often as a single load is.
        commit();
        claims.Take(worker, r.claims);
        o = s.LoadRead(files[i].path, r, files[i].request);
      }
      if (batched) {
        batch.push_back({i, std::move(r), std::move(o)});
        if (batch.size() >= filesPerBatch || following >= files.size()) commit();
      } else {
        claims.Release(worker);
        done(i, std::move(o));
      }
      i = following;
    }
    commit();
  };
  std::vector<std::thread> workers;
  for (size_t i = 1; i < stores.size(); ++i) workers.emplace_back(work, std::ref(*stores[i]), static_cast<int>(i));
  work(*stores[0], 0);
  for (std::thread& t : workers) t.join();
  return true;
}

}  // namespace store
