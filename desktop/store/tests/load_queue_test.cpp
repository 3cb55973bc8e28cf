// Loads through workers over one queue, on both engines: two queues racing
// over overlapping files store each questionnaire once, a damaged file in a
// worker's batch refuses only itself, and every file is told once, in order.
#include "desktop/store/load_queue.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>

#include "desktop/store/tests/store_fixture.h"

namespace {

using storetesting::MadeRecord;

class LoadQueueTest : public StoreFixture {
 protected:
  void RaceTwoQueues(size_t batch);
};

// Two queues of four workers, `batch` files a transaction, race over the same files.
void LoadQueueTest::RaceTwoQueues(size_t batch) {
  {
    auto s = Open();
    RegisterSurvey(*s);
  }
  // File k holds questionnaires 40k+1 .. 40k+80: each overlaps the next by
  // half, and also repeats a record within itself (two interviews alike).
  // File 5 is cut short, file 11 is in the Palm-user form without its user.
  constexpr int Files = 24;
  std::vector<store::QueuedFile> files;
  for (int k = 0; k < Files; ++k) {
    std::vector<MadeRecord> records;
    for (uint32_t i = 1; i <= 80; ++i) records.push_back(Record(static_cast<uint32_t>(40 * k) + i));
    records.push_back(records.back());
    const std::string path = Path("f" + std::to_string(k) + ".arr");
    std::string bytes = storetesting::ArrayFileBytes(Survey(), "S", k == 11 ? "Anna" : "", records);
    if (k == 5) bytes.resize(bytes.size() - 7);
    std::ofstream(path, std::ios::binary) << bytes;
    files.push_back({path, store::LoadRequest()});
  }
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  std::vector<pid_t> children;
  for (int queue = 0; queue < 2; ++queue) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(go[1]);
      char c;
      if (::read(go[0], &c, 1) < 0) _exit(2);  // both start together
      std::vector<store::QueuedFile> mine = files;
      std::shuffle(mine.begin(), mine.end(), std::mt19937(static_cast<unsigned>(queue)));
      size_t expected = 0;
      bool sound = true;
      std::string error;
      const bool ran = store::LoadQueued(
          Url(), mine, 4,
          [&](size_t i, const store::LoadOutcome& o) {
            const bool damaged = mine[i].path == files[5].path || mine[i].path == files[11].path;
            const bool fine = damaged ? o.status == store::LoadOutcome::Status::Refused
                                      : o.status == store::LoadOutcome::Status::Loaded ||
                                            o.status == store::LoadOutcome::Status::AlreadyLoaded;
            if (i != expected++ || !fine) {
              std::fprintf(stderr, "queue %d, %s (told as %zu): %s\n", queue, mine[i].path.c_str(), i,
                           o.message.c_str());
              sound = false;
            }
          },
          error, batch);
      if (!ran) std::fprintf(stderr, "queue %d: %s\n", queue, error.c_str());
      _exit(ran && sound && expected == mine.size() ? 0 : 1);
    }
    children.push_back(child);
  }
  ::close(go[0]);
  ::close(go[1]);
  for (pid_t child : children) {
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a queue failed";
  }
  auto s = Open();
  // Every sound file once; each questionnaire once: 40 new ones per file and
  // the repeated record of each, less what files 5 and 11 alone held.
  EXPECT_EQ(Count(*s, "loads"), Files - 2);
  int64_t expected = 0;
  std::set<uint32_t> seeds;
  for (int k = 0; k < Files; ++k) {
    if (k == 5 || k == 11) continue;
    for (uint32_t i = 1; i <= 80; ++i) seeds.insert(static_cast<uint32_t>(40 * k) + i);
    ++expected;  // the second of its last record
  }
  expected += static_cast<int64_t>(seeds.size());
  EXPECT_EQ(Count(*s, "answers_1"), expected);
  std::vector<store::Row> twice = Select(*s,
                                         "SELECT count(*) FROM (SELECT record_hash, occurrence FROM answers_1 "
                                         "GROUP BY record_hash, occurrence HAVING count(*) > 1) d");
  EXPECT_EQ(twice[0][0].AsInt(), 0);
  std::vector<store::Row> sums = Select(*s, "SELECT sum(added_count) FROM loads");
  EXPECT_EQ(sums[0][0].AsInt(), expected);
}

TEST_P(LoadQueueTest, RacingQueuesStoreEachQuestionnaireOnceAndADamagedFileRefusesOnlyItself) {
  RaceTwoQueues(store::DefaultFilesPerBatch);
}

// Batches that hold overlapping questionnaires, in one process and across two.
TEST_P(LoadQueueTest, RacingQueuesOfBatchesStoreEachQuestionnaireOnce) { RaceTwoQueues(6); }

INSTANTIATE_TEST_SUITE_P(Engines, LoadQueueTest, ::testing::Values(EngineKind::Sqlite, EngineKind::Postgres),
                         EngineName);

}  // namespace
