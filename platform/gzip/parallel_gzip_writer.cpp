#include "platform/gzip/parallel_gzip_writer.h"

#include <zlib.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/gzip/raw_deflater.h"
#include "platform/tasks/ordered_pipeline.h"

namespace mailtally::gzip {
namespace {

// Deflaters a writer's tasks share: zlib's state is a quarter of a megabyte, and making one per
// block would allocate and clear it again each time.
class DeflaterStock {
 public:
  explicit DeflaterStock(int level) : level_(level) {}

  Result<RawDeflater> take() {
    {
      std::lock_guard lock(mutex_);
      if (!spare_.empty()) {
        RawDeflater deflater = std::move(spare_.back());
        spare_.pop_back();
        return deflater;
      }
    }
    return RawDeflater::create(level_);
  }

  void give(RawDeflater deflater) {
    std::lock_guard lock(mutex_);
    spare_.push_back(std::move(deflater));
  }

 private:
  const int level_;
  std::mutex mutex_;
  std::vector<RawDeflater> spare_;
};

// What a task compresses: one block of input, and the stream's header before the first block.
struct BlockInput {
  std::string header;
  std::string input;
  bool last = false;
};

// What a task hands back: the compressed block, and its input buffer for reuse.
struct CompressedBlock {
  std::string bytes;
  std::string input;
  uLong crc = 0;
  Status status;
  bool last = false;
};

// Runs on a worker: the CRC-32 and the deflating of one block, the header before the first.
CompressedBlock compressBlock(DeflaterStock& deflaters, BlockInput in) {
  CompressedBlock block;
  block.bytes = std::move(in.header);
  block.crc =
      crc32(0, reinterpret_cast<const Bytef*>(in.input.data()), static_cast<uInt>(in.input.size()));
  block.last = in.last;
  Result<RawDeflater> deflater = deflaters.take();
  if (deflater) {
    block.status = deflater->deflateBlock(in.input, in.last, block.bytes);
    deflaters.give(std::move(deflater).value());
  } else {
    block.status = deflater.error();
  }
  block.input = std::move(in.input);
  return block;
}

using BlockPipeline = tasks::OrderedPipeline<BlockInput, CompressedBlock>;

// The deflaters belong to the step, which the pipeline owns: the tasks need nothing else.
BlockPipeline::Step compressingStep(int level) {
  return [deflaters = std::make_shared<DeflaterStock>(level)](BlockInput in) {
    return compressBlock(*deflaters, std::move(in));
  };
}

// A broken block cannot be followed by any other: the stream stops there.
bool brokenBlock(const CompressedBlock& block) {
  return !block.status;
}

}  // namespace

struct ParallelGzipWriter::State {
  State(ByteWriter& target, tasks::TaskPool& pool, ParallelGzipOptions chosen,
        RawDeflater inlineDeflater)
      : downstream(target),
        options(chosen),
        ownDeflater(std::move(inlineDeflater)),
        blocks(pool,
               chosen.maxBlocksInFlight != 0
                   ? chosen.maxBlocksInFlight
                   : std::min(2 * pool.computeThreadCount() + kExtraBlocksInFlight,
                              kMostBlocksInFlight),
               compressingStep(chosen.level), brokenBlock) {}

  std::string spareBuffer() {
    if (spare.empty()) {
      return {};
    }
    std::string buffer = std::move(spare.back());
    spare.pop_back();
    buffer.clear();
    return buffer;
  }

  void recycle(std::string buffer) {
    if (buffer.capacity() != 0) {
      spare.push_back(std::move(buffer));
    }
  }

  void noteFailure(const Status& status) {
    if (!status && !failure) {
      failure = status.error();
    }
  }

  // Hands the pending input to a task.
  void sealBlock(bool last) {
    if (blocks.full()) {
      sendBlocks(true);
    }
    std::string input = std::exchange(pending, spareBuffer());
    pending.reserve(options.blockSize);
    std::string header = spareBuffer();
    if (!submittedAny) {
      header = gzipHeader(options.level);
      submittedAny = true;
    }
    blocks.submit(BlockInput{std::move(header), std::move(input), last});
  }

  void sendReady() { sendBlocks(false); }

  // Passes on the blocks that are compressed, in order, in one downstream write: a write each
  // would wait for the one before, a hand-over to the connection's thread per block. They are
  // copied together, which costs little: compressed, they are a tenth of what went in. With
  // `waitForOldest` it waits for the oldest block first.
  void sendBlocks(bool waitForOldest) {
    std::string batch = spareBuffer();
    bool any = false;
    while (!blocks.empty() && (blocks.nextReady() || (waitForOldest && !any))) {
      CompressedBlock block = blocks.take();
      any = true;
      crc = crc32_combine(crc, block.crc, static_cast<z_off_t>(block.input.size()));
      length += block.input.size();
      recycle(std::move(block.input));
      if (brokenBlock(block)) {
        // The blocks after it are dropped by the pipeline.
        noteFailure(block.status);
        broken = true;
      }
      if (!broken) {
        batch += block.bytes;
        if (block.last) {
          batch += gzipTrailer(crc, length);
        }
      }
      recycle(std::move(block.bytes));
    }
    if (batch.empty()) {
      recycle(std::move(batch));
      return;
    }
    send(std::move(batch));
  }

  // The bytes move to the heap first: a short string keeps them inside itself, and moving it
  // would move them away from under the downstream writer. They stay here until the next
  // downstream call has waited for them.
  void send(std::string bytes) {
    std::unique_ptr<std::string> previous =
        std::exchange(sending, std::make_unique<std::string>(std::move(bytes)));
    noteFailure(downstream.writeLater(*sending));
    if (previous) {
      recycle(std::move(*previous));
    }
  }

  // A body that never filled a block: compressed here, in one piece with header and trailer.
  void finishInline() {
    std::string bytes = gzipHeader(options.level);
    const Status deflated = ownDeflater.deflateBlock(pending, true, bytes);
    if (!deflated) {
      noteFailure(deflated);
      broken = true;
      return;
    }
    crc = crc32(crc, reinterpret_cast<const Bytef*>(pending.data()),
                static_cast<uInt>(pending.size()));
    bytes += gzipTrailer(crc, pending.size());
    send(std::move(bytes));
  }

  ByteWriter& downstream;
  const ParallelGzipOptions options;
  RawDeflater ownDeflater;
  std::string pending;  // input not yet handed to a task
  std::vector<std::string> spare;
  std::unique_ptr<std::string> sending;  // given to downstream's writeLater, not yet waited for
  uLong crc = crc32(0, nullptr, 0);
  std::size_t length = 0;
  bool submittedAny = false;
  bool broken = false;
  bool finished = false;
  std::optional<Error> failure;
  BlockPipeline blocks;
};

Result<ParallelGzipWriter> ParallelGzipWriter::create(ByteWriter& downstream, tasks::TaskPool& pool,
                                                      ParallelGzipOptions options) {
  if (options.blockSize == 0) {
    return Error("gzip: block size must be positive");
  }
  auto deflater = RawDeflater::create(options.level);
  if (!deflater) {
    return deflater.error();
  }
  return ParallelGzipWriter(
      std::make_unique<State>(downstream, pool, options, std::move(deflater).value()));
}

ParallelGzipWriter::ParallelGzipWriter(std::unique_ptr<State> state) : state_(std::move(state)) {
  state_->pending.reserve(std::min<std::size_t>(state_->options.blockSize, 4096));
}
ParallelGzipWriter::ParallelGzipWriter(ParallelGzipWriter&& other) noexcept = default;

ParallelGzipWriter::~ParallelGzipWriter() {
  if (state_) {
    state_->blocks.cancel();
    (void)state_->downstream.settle();
  }
}

Status ParallelGzipWriter::write(std::string_view bytes) {
  State& state = *state_;
  if (state.failure) {
    return *state.failure;
  }
  if (state.finished) {
    return Error("gzip: write after finish");
  }
  while (!bytes.empty()) {
    const std::size_t room = state.options.blockSize - state.pending.size();
    const std::size_t taken = std::min(room, bytes.size());
    state.pending.append(bytes.substr(0, taken));
    bytes.remove_prefix(taken);
    if (state.pending.size() == state.options.blockSize) {
      state.sealBlock(false);
      if (state.failure) {
        return *state.failure;  // the rest of these bytes is refused with the failure
      }
    }
  }
  state.sendReady();
  if (state.failure) {
    return *state.failure;
  }
  return {};
}

Status ParallelGzipWriter::finish() {
  State& state = *state_;
  if (state.finished) {
    return {};
  }
  state.finished = true;
  if (!state.broken) {
    if (!state.submittedAny) {
      state.finishInline();
    } else {
      state.sealBlock(true);
      while (!state.blocks.empty()) {
        state.sendBlocks(true);
      }
    }
  }
  state.noteFailure(state.downstream.settle());
  if (state.failure) {
    return *state.failure;
  }
  return {};
}

}  // namespace mailtally::gzip
