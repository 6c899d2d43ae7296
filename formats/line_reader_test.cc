// The block line reader against a plain split of the same bytes: every line
// shape (LF, CR LF, empty lines, lines longer than a block, a last line
// without LF) across block edges of many sizes, and the vectorised line-feed
// search against a byte loop at every length and alignment.
#include "formats/line_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "formats/test_files.h"

namespace kestro {
namespace {

using testing::TempDir;
using testing::write_bytes;

std::vector<std::string> split_reference(const std::string& bytes, bool include_last) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\n') {
      out.push_back(bytes.substr(start, i + 1 - start));
      start = i + 1;
    }
  }
  if (include_last && start < bytes.size()) out.push_back(bytes.substr(start));
  return out;
}

TEST(LineFeeds, VectorSearchFindsEveryLineFeedAtEveryLengthAndAlignment) {
  std::mt19937 rng(7);
  std::string data(600, 'x');
  for (char& c : data) c = (rng() % 5 == 0) ? '\n' : static_cast<char>('A' + rng() % 26);
  data.replace(100, 200, std::string(200, '\n'));  // a run of empty lines
  std::vector<uint32_t> out(data.size() + 1);
  for (std::size_t start = 0; start < 70; ++start) {
    for (std::size_t len = 0; start + len <= data.size(); len += 1 + len / 8) {
      std::vector<uint32_t> want;
      for (std::size_t i = 0; i < len; ++i)
        if (data[start + i] == '\n') want.push_back(static_cast<uint32_t>(1000 + i));
      const std::size_t n = find_line_feeds(data.data() + start, len, 1000, out.data());
      ASSERT_EQ(std::vector<uint32_t>(out.begin(), out.begin() + static_cast<long>(n)), want)
          << start << " " << len;
      // Each implementation the processor has, not only the one chosen.
      for (LineFeedSearch how :
           {LineFeedSearch::kAvx2, LineFeedSearch::kSse2, LineFeedSearch::kScalar}) {
        std::size_t count = 0;
        if (!find_line_feeds_using(how, data.data() + start, len, 1000, out.data(), &count))
          continue;
        ASSERT_EQ(std::vector<uint32_t>(out.begin(), out.begin() + static_cast<long>(count)), want)
            << static_cast<int>(how) << " " << start << " " << len;
      }
    }
  }
}

TEST(LineReader, HandsOutTheLinesOfAPlainSplitForEveryShapeAndBlockSize) {
  TempDir dir;
  const std::string path = dir.file("LINES");
  std::string shapes;
  for (int i = 0; i < 40; ++i) shapes += std::string(76, static_cast<char>('a' + i % 26)) + "\r\n";
  shapes += "\n\n\r\n";                              // empty lines
  shapes += std::string(5000, 'L') + "\r\n";         // longer than any block below
  shapes += "lf only\n" + std::string(300, 'M') + "\n";
  // Over many of the slices a read is searched in: lines of every length
  // up to 96 across their edges, and one longer than a slice.
  for (int i = 0; i < 2500; ++i) shapes += std::string(static_cast<std::size_t>(i % 97), 'x') + "\n";
  shapes += std::string(40000, 'W') + "\r\n";
  for (const std::string& tail : {std::string(), std::string("no line feed at the end"),
                                  std::string(3000, 'T')}) {
    const std::string bytes = shapes + tail;
    write_bytes(path, bytes);
    for (bool include_last : {false, true}) {
      const std::vector<std::string> want = split_reference(bytes, include_last);
      for (std::size_t block : {256u, 300u, 1000u, 4096u, 65536u, 1u << 20}) {
        SCOPED_TRACE(std::to_string(block) + " " + std::to_string(tail.size()) +
                     (include_last ? " with last" : ""));
        const int fd = ::open(path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        std::vector<uint64_t> blocks;
        LineReader reader(fd, block, include_last, [&](uint64_t n) { blocks.push_back(n); });
        std::vector<std::string> got;
        std::vector<uint64_t> offsets;
        std::string_view line;
        while (reader.next(line)) {
          got.emplace_back(line);
          offsets.push_back(reader.last_line_offset());
          EXPECT_EQ(reader.lines(), got.size());
        }
        ::close(fd);
        EXPECT_EQ(reader.err_no(), 0);
        ASSERT_EQ(got, want);
        uint64_t at = 0;
        for (std::size_t i = 0; i < got.size(); ++i) {
          EXPECT_EQ(offsets[i], at);
          at += got[i].size();
        }
        for (std::size_t i = 1; i < blocks.size(); ++i) EXPECT_LE(blocks[i - 1], blocks[i]);
        // In batches: one line that may read, then those already read,
        // looked at only once the batch is complete.
        const int fd2 = ::open(path.c_str(), O_RDONLY);
        ASSERT_GE(fd2, 0);
        LineReader batches(fd2, block, include_last);
        std::vector<std::string> batched;
        std::vector<std::string_view> batch(8);
        while (batches.next(batch[0])) {
          std::size_t n = 1;
          while (n < batch.size() && batches.next_buffered(batch[n])) ++n;
          for (std::size_t i = 0; i < n; ++i) batched.emplace_back(batch[i]);
        }
        ::close(fd2);
        EXPECT_EQ(batched, want);
        if (block == 256u) {
          EXPECT_GT(blocks.size(), 10u);
        }
      }
    }
  }
}

TEST(LineReader, AReadErrorEndsTheLinesAndIsReported) {
  const int fd = ::open("/", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  LineReader reader(fd);
  std::string_view line;
  EXPECT_FALSE(reader.next(line));
  EXPECT_EQ(reader.err_no(), EISDIR);
  ::close(fd);
}

}  // namespace
}  // namespace kestro
