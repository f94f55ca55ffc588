#include "metrics/exposition/gathered_encoding.h"

#include <algorithm>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "metrics/exposition/encoding_tuning.h"
#include "metrics/exposition/family_format.h"
#include "metrics/exposition/table_encoding.h"
#include "metrics/exposition/text_buffer.h"
#include "platform/base/memory_reuse.h"
#include "platform/tasks/ordered_pipeline.h"

namespace mailtally::metrics {
namespace {

// A family of records, or one chunk of a table family's rows.
struct Piece {
  std::size_t family = 0;
  std::size_t chunk = 0;
  RenderedTable* table = nullptr;  // null for records
  bool lastOfFamily = true;
};

// Where one piece is formatted; reused by a later piece once its bytes have gone out.
using Slot = FormattedBytes;

// Slots kept between responses: a table chunk's buffer is large, and every response would
// otherwise fault its buffers in afresh. How many and how large: encoding_tuning.h.
struct KeptSlots {
  using Item = Slot;
  static constexpr std::size_t kCapacity = 0;
};

// A slot stays where it is while its bytes are in use: its view points into its own buffers,
// which a short string keeps inside itself.
using SlotPtr = std::unique_ptr<Slot>;

// The slots of one response: taken from those kept when it starts, handed out for pieces and
// back, and kept again when it ends (the ones still in flight are dropped with their pieces).
// Without a MemoryReuse every response makes its own.
class ResponseSlots {
 public:
  ResponseSlots(std::size_t count, MemoryReuse* reuse) : kept_(freeListIn<KeptSlots>(reuse)) {
    if (kept_ != nullptr) {
      kept_->raiseCapacity(count / encoding_tuning::kBuffersPerKeptBuffer);
    }
    spare_.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      spare_.push_back(std::make_unique<Slot>(takeOrMake(kept_, [] { return Slot(); })));
    }
  }
  ResponseSlots(const ResponseSlots&) = delete;
  ResponseSlots& operator=(const ResponseSlots&) = delete;
  ~ResponseSlots() {
    if (kept_ == nullptr) {
      return;
    }
    for (SlotPtr& slot : spare_) {
      if (slot->text.capacity() <= encoding_tuning::kLargestKeptBuffer &&
          slot->bytes.capacity() <= encoding_tuning::kLargestKeptBuffer) {
        slot->view = {};
        kept_->give(std::move(*slot));
      }
    }
  }

  bool empty() const { return spare_.empty(); }
  SlotPtr take() {
    SlotPtr slot = std::move(spare_.back());
    spare_.pop_back();
    return slot;
  }
  void give(SlotPtr slot) { spare_.push_back(std::move(slot)); }

 private:
  FreeList<Slot>* const kept_;
  std::vector<SlotPtr> spare_;
};

Status formatPiece(Slot& slot, const Piece& piece, const std::vector<GatheredFamily>& families,
                   ExpositionFormat format) {
  try {
    const GatheredFamily& family = families[piece.family];
    if (piece.table == nullptr) {
      return formatFamily(slot, *family.records(), format);
    }
    slot.text.clear();
    Status formatted = appendTableChunk(slot.text, *family.table(), *piece.table, piece.chunk);
    slot.view = formatted ? slot.text.view() : std::string_view();
    return formatted;
  } catch (const std::exception& e) {
    slot.view = {};
    return Error(std::string("cannot format metrics: ") + e.what());
  }
}

// The pieces in output order, and the rendering each table family shares with the others of
// its table.
class PiecePlan {
 public:
  // The tables' renderings keep their storage in the list `reuse` keeps, where there is one.
  PiecePlan(const std::vector<GatheredFamily>& families, ExpositionFormat format,
            MemoryReuse* reuse) {
    // A row's rendering holds its value record's field, so families of one table share it only
    // when their records are of one kind.
    std::map<std::pair<const TableRows*, ValueKind>, std::size_t> tableOf;
    for (std::size_t f = 0; f < families.size(); ++f) {
      const TableFamily* family = families[f].table();
      if (family == nullptr) {
        pieces_.push_back(Piece{f, 0, nullptr, true});
        continue;
      }
      auto [entry, created] =
          tableOf.try_emplace({family->rows.get(), family->valueKind}, tables_.size());
      if (created) {
        tables_.push_back(
            {std::make_unique<RenderedTable>(family->rows, format, family->valueKind, reuse), 0});
      }
      Table& table = tables_[entry->second];
      ++table.familiesLeft;
      for (std::size_t k = 0; k < table.rendered->chunkCount(); ++k) {
        pieces_.push_back(Piece{f, k, table.rendered.get(), k + 1 == table.rendered->chunkCount()});
      }
      familyTable_.emplace(f, entry->second);
    }
  }

  const std::vector<Piece>& pieces() const { return pieces_; }

  // The family's last piece has gone out: its table's rendering goes with the table's last.
  void familyWritten(std::size_t family) {
    if (const auto found = familyTable_.find(family); found != familyTable_.end()) {
      Table& table = tables_[found->second];
      if (--table.familiesLeft == 0) {
        table.rendered.reset();
      }
    }
  }

 private:
  struct Table {
    std::unique_ptr<RenderedTable> rendered;
    std::size_t familiesLeft = 0;
  };
  std::vector<Piece> pieces_;
  std::vector<Table> tables_;
  std::unordered_map<std::size_t, std::size_t> familyTable_;
};

// One piece to format, into a slot of its own; handed back formatted.
struct PieceJob {
  std::size_t piece = 0;
  SlotPtr slot;
  Status status;
};

using PiecePipeline = tasks::OrderedPipeline<PieceJob, PieceJob>;

// What runs on the executor. The step shares the plan with the writer; the families are the
// caller's, who waits for the encoding.
PiecePipeline::Step formattingStep(std::shared_ptr<const PiecePlan> plan,
                                   const std::vector<GatheredFamily>& families,
                                   ExpositionFormat format) {
  return [plan = std::move(plan), &families, format](PieceJob job) {
    job.status = formatPiece(*job.slot, plan->pieces()[job.piece], families, format);
    return job;
  };
}

// A piece that could not be formatted is the last one written.
bool failedPiece(const PieceJob& job) {
  return !job.status;
}

// Sends formatted pieces in order as they come, several together, and refills the pipeline
// with the slots whose bytes have gone.
class PieceWriter {
 public:
  PieceWriter(std::shared_ptr<PiecePlan> plan, std::vector<GatheredFamily>& families,
              ByteWriter& destination, ExpositionFormat format, tasks::TaskPool& executor,
              std::size_t ahead, MemoryReuse* reuse)
      : families_(families),
        destination_(destination),
        inline_(executor.computeThreadCount() == 0),
        largestBatch_(std::max<std::size_t>(1, ahead / encoding_tuning::kPiecesAheadPerSend)),
        plan_(std::move(plan)),
        slots_(ahead, reuse),
        pieces_(executor, ahead, formattingStep(plan_, families, format), failedPiece,
                encoding_tuning::kMostFormattingWorkers) {}

  std::size_t pieceCount() const { return plan_->pieces().size(); }

  Status writeAll() {
    // The first pieces all at once: the first byte waits for the first of them.
    std::vector<PieceJob> first;
    while (!slots_.empty() && submitted_ < pieceCount()) {
      first.push_back(PieceJob{submitted_++, slots_.take(), {}});
    }
    pieces_.submitEach(std::move(first));
    Status outcome;
    while (!pieces_.empty() && outcome) {
      outcome = sendBatch();
      refill();
    }
    pieces_.cancel();
    const Status settled = destination_.settle();
    recycle(sending_);
    return outcome ? settled : outcome;
  }

 private:
  // The next piece and every one after it that is formatted already go out in one send: a send
  // per piece would cost a hand-over to the connection's thread each. A piece that failed ends
  // the batch, after what was formatted of it.
  Status sendBatch() {
    std::vector<SlotPtr> batch;
    std::vector<std::string_view> bytes;
    Status formatted;
    do {
      PieceJob job = pieces_.take();
      if (!job.slot->view.empty()) {
        bytes.push_back(job.slot->view);
      }
      const Piece& piece = plan_->pieces()[job.piece];
      if (piece.lastOfFamily) {
        families_[piece.family].release();
        plan_->familyWritten(piece.family);
      }
      batch.push_back(std::move(job.slot));
      formatted = job.status;
    } while (formatted && !pieces_.empty() && batch.size() < largestBatch_ &&
             (inline_ || pieces_.nextReady()));
    // Waits for the send before, whose slots are then free for later pieces.
    if (!bytes.empty()) {
      if (Status written = destination_.writeLater(bytes); !written) {
        return formatted ? written : formatted;
      }
    }
    recycle(sending_);
    sending_ = std::move(batch);
    return formatted;
  }

  void recycle(std::vector<SlotPtr>& slots) {
    for (SlotPtr& slot : slots) {
      slots_.give(std::move(slot));
    }
    slots.clear();
  }

  void refill() {
    while (!slots_.empty() && submitted_ < pieceCount() && !pieces_.stopped()) {
      pieces_.submit(PieceJob{submitted_++, slots_.take(), {}});
    }
  }

  std::vector<GatheredFamily>& families_;
  ByteWriter& destination_;
  const bool inline_;  // every piece is formatted when taken, so each is ready when asked
  const std::size_t largestBatch_;
  const std::shared_ptr<PiecePlan> plan_;
  ResponseSlots slots_;
  std::vector<SlotPtr> sending_;  // given to the destination, in use until its next call
  std::size_t submitted_ = 0;
  PiecePipeline pieces_;
};

}  // namespace

Status encodeGathered(std::vector<GatheredFamily>& families, ByteWriter& destination,
                      ExpositionFormat format, tasks::TaskPool& executor, EncodingOptions options) {
  auto plan = std::make_shared<PiecePlan>(families, format, options.reuse);
  const std::size_t pieces = plan->pieces().size();
  if (pieces == 0) {
    return destination.settle();
  }
  const std::size_t workers = executor.computeThreadCount();
  // Not std::clamp: a single piece is fewer than the fewest ahead.
  const std::size_t ahead =
      std::min(std::max(options.piecesAhead ? options.piecesAhead
                                            : encoding_tuning::kPiecesAheadPerWorker * workers,
                        encoding_tuning::kFewestPiecesAhead),
               pieces);
  return PieceWriter(std::move(plan), families, destination, format, executor, ahead, options.reuse)
      .writeAll();
}

}  // namespace mailtally::metrics
