#pragma once

// The families of a gathered table, in every format, piece by piece: what a row contributes to
// every family of its table (its label text, its label fields and the framing around its value)
// is rendered once per response, and each family then adds only its value per row. A piece is a
// chunk of the table's rows, so that pieces can be formatted on several threads at once.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "metrics/exposition/encoding_tuning.h"
#include "metrics/exposition/exposition_format.h"
#include "metrics/exposition/proto_text_format.h"
#include "metrics/exposition/text_buffer.h"
#include "metrics/model/table_family.h"
#include "platform/base/free_list.h"
#include "platform/base/memory_reuse.h"
#include "platform/base/result.h"

namespace mailtally::metrics {

class RenderedTable {
 public:
  static constexpr std::size_t kRowsPerChunk = encoding_tuning::kRowsPerChunk;

  // For the families of `rows` whose records hold `valueKind`. The chunks' storage comes from
  // the list that `reuse` keeps for it, where there is one, and goes back there with the table.
  RenderedTable(std::shared_ptr<const TableRows> rows, ExpositionFormat format, ValueKind valueKind,
                MemoryReuse* reuse);
  RenderedTable(const RenderedTable&) = delete;
  RenderedTable& operator=(const RenderedTable&) = delete;
  ~RenderedTable();

  ExpositionFormat format() const { return format_; }
  std::size_t chunkCount() const { return chunkCount_; }
  // Each row's bytes before its value, for the rows of one chunk in result order: rendered by
  // the first caller, while others that ask wait for it. Where every row ends alike (the
  // protobuf text forms), a row's bytes begin with the end of the row before, so that a family
  // writes only its values between them, and rowEnd after the chunk's last.
  struct Chunk {
    std::string bytes;
    std::vector<std::uint32_t> ends;  // where each row's bytes end
  };
  // Rendered by whichever worker comes first, a chunk left to the allocator would stay free in
  // that worker's heap, and the next scrape's renderers grow theirs: kept, the storage goes to
  // whoever renders next. None at first: the list keeps as many as the largest table had.
  struct KeptChunks {
    using Item = Chunk;
    static constexpr std::size_t kCapacity = 0;
  };
  const Chunk& chunk(std::size_t index);
  // The size of a family's metric fields in the wire encoding, the same for every family.
  std::size_t wireMetricsSize();
  std::string_view rowEnd() const { return protoText_ ? protoText_->rowEnd() : std::string_view(); }

 private:
  struct ChunkState {
    std::once_flag once;
    Chunk chunk;
  };
  void render(std::size_t index, Chunk& chunk) const;
  void renderRow(std::string& out, const RowLabels& labels) const;

  std::shared_ptr<const TableRows> rows_;
  ExpositionFormat format_;
  ValueKind valueKind_;
  std::optional<ProtoTextRowLayout> protoText_;
  std::size_t chunkCount_;
  std::unique_ptr<ChunkState[]> chunks_;
  FreeList<Chunk>* kept_ = nullptr;
  std::once_flag sizeOnce_;
  std::size_t wireMetricsSize_ = 0;
};

// Appends chunk `index` of the family: with the family's start before the first chunk and its
// end after the last. Fails only for a family too large for the wire encoding, in its first
// chunk, which then appends nothing.
Status appendTableChunk(TextBuffer& out, const TableFamily& family, RenderedTable& rendered,
                        std::size_t index);

}  // namespace mailtally::metrics
