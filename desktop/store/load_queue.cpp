#include "desktop/store/load_queue.h"

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace store {

namespace {

// Files per transaction. One file's rows take their locks in key order, so
// single files of overlapping loaders never deadlock; a run of several files
// takes them file after file, and loaders whose runs overlap (repeated
// questionnaires still in flight) deadlocked often, each costing the server's
// deadlock timeout (1 s): eight files per batch made a queue with 30%
// repeats six times slower. Until a run's keys can be taken in one order,
// a batch is one file.
constexpr size_t FilesPerBatch = 1;

}  // namespace

int DefaultLoadJobs() {
  const unsigned cores = std::thread::hardware_concurrency();
  return static_cast<int>(std::clamp(cores, 1u, 16u));
}

bool LoadQueued(const std::string& url, const std::vector<QueuedFile>& files, int jobs,
                const std::function<void(size_t, const LoadOutcome&)>& report, std::string& error) {
  jobs = std::max(1, std::min(jobs, static_cast<int>((files.size() + FilesPerBatch - 1) / FilesPerBatch)));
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
  auto done = [&](size_t first, std::vector<LoadOutcome>& batch) {
    std::lock_guard<std::mutex> lock(reporting);
    for (size_t i = 0; i < batch.size(); ++i) outcomes[first + i] = std::move(batch[i]);
    for (; reported < files.size() && outcomes[reported]; ++reported) {
      report(reported, *outcomes[reported]);
      outcomes[reported].reset();
    }
  };
  auto work = [&](SurveyStore& s) {
    for (;;) {
      const size_t first = next.fetch_add(FilesPerBatch);
      if (first >= files.size()) return;
      const size_t last = std::min(files.size(), first + FilesPerBatch);
      std::vector<LoadOutcome> batch;
      std::string why;
      bool batched = s.engine().BeginBatch(why);  // else each file in a transaction of its own
      size_t committed = first;                   // the files before it are in a committed batch
      // A batch that cannot commit lost every file in it since the last
      // commit: each goes in again on its own, and tells its own outcome.
      auto commit = [&](size_t end) {
        if (batched && !s.engine().CommitBatch(why))
          for (size_t i = committed; i < end; ++i) batch[i - first] = s.LoadArrayFile(files[i].path, files[i].request);
        batched = false;
        committed = end;
      };
      std::future<SurveyStore::ReadArray> ahead =
          std::async(std::launch::async, &SurveyStore::ReadForLoad, files[first].path);
      for (size_t i = first; i < last; ++i) {
        SurveyStore::ReadArray read = ahead.get();
        if (i + 1 < last) ahead = std::async(std::launch::async, &SurveyStore::ReadForLoad, files[i + 1].path);
        batch.push_back(s.LoadRead(files[i].path, read, files[i].request, !batched));
        const LoadOutcome& o = batch.back();
        if (batched && o.status == LoadOutcome::Status::Failed && s.engine().Retryable(o.message)) {
          // Another loader waits for what this batch holds, or this one for
          // its: the batch commits what it has, and the file goes in alone,
          // retried as often as a single load is; the rest start a new batch.
          commit(i);
          batch.back() = s.LoadRead(files[i].path, read, files[i].request);
          committed = i + 1;
          batched = i + 1 < last && s.engine().BeginBatch(why);
        }
      }
      commit(last);
      done(first, batch);
    }
  };
  std::vector<std::thread> workers;
  for (size_t i = 1; i < stores.size(); ++i) workers.emplace_back(work, std::ref(*stores[i]));
  work(*stores[0]);
  for (std::thread& t : workers) t.join();
  return true;
}

}  // namespace store
