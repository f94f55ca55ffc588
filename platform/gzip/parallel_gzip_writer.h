#pragma once

// A gzip stream (RFC 1952) compressed on the task pool. The input is cut into blocks; each is
// deflated on its own, with no matches into the blocks before, and ended on a byte boundary, so
// that the blocks concatenate into one deflate stream, and their CRC-32s combine into the trailer:
// one ordinary member that any client decompresses, with the header GzipWriter writes. Blocks go
// downstream in order as they are done, while later ones are still being compressed; only a bounded
// number is in flight. A body smaller than a block is compressed on the calling thread.

#include <cstddef>
#include <memory>
#include <string_view>

#include "platform/base/result.h"
#include "platform/base/writer.h"
#include "platform/gzip/tuning.h"
#include "platform/tasks/task_pool.h"

namespace mailtally::gzip {

struct ParallelGzipOptions {
  int level = kDefaultLevel;
  std::size_t blockSize = kParallelBlockSize;
  // 0: twice as many as the pool has workers and a few more, within a bound (see tuning.h).
  std::size_t maxBlocksInFlight = 0;
};

class ParallelGzipWriter final : public ByteWriter {
 public:
  // Fails when no compressor can be made (out of memory, a level zlib refuses).
  static Result<ParallelGzipWriter> create(ByteWriter& downstream, tasks::TaskPool& pool,
                                           ParallelGzipOptions options = {});

  ParallelGzipWriter(ParallelGzipWriter&& other) noexcept;
  ParallelGzipWriter& operator=(ParallelGzipWriter&&) = delete;
  // Drops the blocks not yet compressed, waits for what downstream still sends; writes nothing
  // more.
  ~ParallelGzipWriter() override;

  // Takes a copy of the bytes; compressed blocks go downstream as they are done, through its
  // writeLater. After a failed downstream write every write returns that failure.
  Status write(std::string_view bytes) override;

  // Compresses what is left and writes the trailer, then settles downstream. As with
  // GzipWriter, the rest and the trailer are written even after a failed downstream write, and
  // the first failure is returned. Later calls do nothing.
  Status finish();

 private:
  struct State;
  explicit ParallelGzipWriter(std::unique_ptr<State> state);

  std::unique_ptr<State> state_;
};

}  // namespace mailtally::gzip
