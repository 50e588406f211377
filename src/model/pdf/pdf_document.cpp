/*
 * Builds a PDF file from lists of drawing operations, page by page. Creating the writer loads the
 * fonts and reserves the objects that pages refer to before their content is known. Each added
 * page becomes content-stream text, handed on for compression, and while that text is written the
 * glyphs shown are noted per font. Finishing uses those notes to embed only the needed glyphs,
 * fills in the reserved objects and serializes the document, so it must come after the last page.
 */
#include "model/pdf/pdf_document.h"

#include <algorithm>

#include "base/number_format.h"
#include "base/text.h"
#include "model/pdf/pdf_painter.h"  // k_points_per_mm

namespace qv {
namespace {

// Writes one operation as a line of content-stream text.
class OperatorWriter {
 public:
  // `used` runs parallel to `fonts`. With any other size, such as an empty span, the text is
  // written the same but no glyph use is recorded.
  OperatorWriter(std::string& out, std::span<const EmbeddedPdfFont> fonts, std::span<PdfGlyphUse> used)
      : out_(out), fonts_(fonts), used_(used) {}

  void operator()(const pdf_op::SetFillColor& o) { line({o.r, o.g, o.b}, "rg"); }
  void operator()(const pdf_op::SetStrokeColor& o) { line({o.r, o.g, o.b}, "RG"); }
  void operator()(const pdf_op::SetLineWidth& o) { line({o.width}, "w"); }
  // A pattern of 3 and 2 with phase 0 gives "[3 2] 0 d"; an empty pattern gives "[] 0 d", a solid
  // line.
  void operator()(const pdf_op::SetDash& o) {
    out_ += '[';
    for (std::size_t i = 0; i < o.pattern.size(); ++i) {
      if (i) out_ += ' ';
      append_pdf_number(out_, o.pattern[i]);
    }
    out_ += "] ";
    line({o.phase}, "d");
  }
  void operator()(const pdf_op::MoveTo& o) { line({o.x, o.y}, "m"); }
  void operator()(const pdf_op::LineTo& o) { line({o.x, o.y}, "l"); }
  void operator()(const pdf_op::CurveTo& o) { line({o.x1, o.y1, o.x2, o.y2, o.x3, o.y3}, "c"); }
  void operator()(const pdf_op::ClosePath&) { out_ += "h\n"; }
  void operator()(const pdf_op::Stroke&) { out_ += "S\n"; }
  void operator()(const pdf_op::Fill& o) { out_ += o.even_odd ? "f*\n" : "f\n"; }
  void operator()(const pdf_op::FillStroke& o) { out_ += o.even_odd ? "B*\n" : "B\n"; }
  void operator()(const pdf_op::BeginText&) { out_ += "BT\n"; }
  void operator()(const pdf_op::EndText&) { out_ += "ET\n"; }
  // Selects the font for the ShowText operations that follow. A name not among the fonts is still
  // written, but its characters then all become glyph 0 and are not recorded.
  void operator()(const pdf_op::SetFont& o) {
    const auto it = std::find_if(fonts_.begin(), fonts_.end(), [&](const EmbeddedPdfFont& f) { return f.name == o.name; });
    current_font_ = it == fonts_.end() ? nullptr : &*it;
    current_use_ = current_font_ && used_.size() == fonts_.size() ? &used_[static_cast<std::size_t>(it - fonts_.begin())]
                                                                 : nullptr;
    out_ += '/';
    out_ += o.name;
    out_ += ' ';
    line({o.size}, "Tf");
  }
  void operator()(const pdf_op::SetTextMatrix& o) { line({o.a, o.b, o.c, o.d, o.e, o.f}, "Tm"); }
  // Text is written as glyph numbers, not characters, so it depends on the SetFont before it. A
  // character the font lacks becomes glyph 0.
  void operator()(const pdf_op::ShowText& o) {
    static constexpr char hex[] = "0123456789ABCDEF";
    out_ += '<';
    for (std::size_t i = 0; i < o.text.size();) {
      const char32_t c = next_code_point(o.text, i);
      std::uint16_t glyph = 0;
      if (current_font_) {
        const auto it = current_font_->glyph_ids.find(c);
        if (it != current_font_->glyph_ids.end()) glyph = it->second;
      }
      // The first character seen for a glyph is kept when several share it. Glyph 0 stands for
      // whatever was missing, so it is recorded as the replacement character.
      if (current_use_) current_use_->try_emplace(glyph, glyph == 0 ? U'\uFFFD' : c);
      // Two bytes per glyph, high digit first: glyph 0x01A3 is written as 01A3.
      const char digits[4] = {hex[glyph >> 12], hex[(glyph >> 8) & 15], hex[(glyph >> 4) & 15], hex[glyph & 15]};
      out_.append(digits, 4);
    }
    out_ += "> Tj\n";
  }
  void operator()(const pdf_op::SaveState&) { out_ += "q\n"; }
  void operator()(const pdf_op::RestoreState&) { out_ += "Q\n"; }
  // The name must be a key of the Properties dictionary in the page's resources, which finish()
  // fills in.
  void operator()(const pdf_op::BeginLayer& o) {
    out_ += "/OC /";
    out_ += o.name;
    out_ += " BDC\n";
  }
  void operator()(const pdf_op::EndLayer&) { out_ += "EMC\n"; }
  // `W` only marks the path as the clip; `n` ends the path without painting it, which puts the
  // clip into effect.
  void operator()(const pdf_op::ClipPath&) { out_ += "W n\n"; }

 private:
  // The numbers separated by spaces, then the operator: composed in one buffer and
  // appended at once.
  template <std::size_t N>
  void line(const float (&numbers)[N], std::string_view op) {
    // Room for each number with its space, plus 4 for the operator and the newline. Operators
    // passed here have at most two letters; a longer one needs a larger reserve.
    char text[N * (k_pdf_number_max_length + 1) + 4];
    char* end = text;
    for (float v : numbers) {
      end = write_pdf_number(end, v);
      *end++ = ' ';
    }
    end = std::copy(op.begin(), op.end(), end);
    *end++ = '\n';
    out_.append(text, static_cast<std::size_t>(end - text));
  }

  std::string& out_;
  std::span<const EmbeddedPdfFont> fonts_;
  std::span<PdfGlyphUse> used_;
  const EmbeddedPdfFont* current_font_ = nullptr;  // forgotten at the start of every page
  PdfGlyphUse* current_use_ = nullptr;
};

// The content stream appended to `out`.
void write_content_stream(std::string& out, std::span<const PdfOp> ops, std::span<const EmbeddedPdfFont> fonts,
                          std::span<PdfGlyphUse> used) {
  out.reserve(out.size() + 32 * ops.size());
  // One writer per stream, passed to each visit as the same object, so the selected font carries
  // from one operation to the next but not to another page.
  OperatorWriter writer(out, fonts, used);
  for (const PdfOp& op : ops) std::visit(writer, op);
}

}  // namespace

std::string pdf_content_stream(std::span<const PdfOp> ops, std::span<const EmbeddedPdfFont> fonts,
                               std::span<PdfGlyphUse> used) {
  std::string out;
  write_content_stream(out, ops, fonts, used);
  return out;
}

Result<PdfDocumentWriter, PdfError> PdfDocumentWriter::create(std::span<const PdfFontFile> fonts) {
  using pdf::Dict, pdf::Name, pdf::Ref, pdf::String;
  PdfDocumentWriter w;
  for (const PdfFontFile& file : fonts) {
    auto font = read_pdf_font_glyphs(file);
    if (!font) return font.failure();
    // files_, fonts_ and used_ share one index, which finish() relies on to match a font with its
    // file and its glyphs.
    w.files_.push_back(file);
    w.fonts_.push_back(std::move(*font));
  }
  w.used_.resize(w.fonts_.size());
  w.layer_ = Ref{w.doc_.add(Dict{{"Type", Name{"OCG"}}, {"Name", String{k_pdf_layer}}})};
  // Numbers are reserved now because every page refers to these two objects, while their content
  // is complete only after the last page.
  w.resources_ = Ref{w.doc_.reserve()};
  w.page_tree_ = Ref{w.doc_.reserve()};
  w.deflater_ = std::make_unique<pdf::StreamDeflater>();
  return w;
}

void PdfDocumentWriter::add_page(std::span<const PdfOp> ops, float width_mm, float height_mm) {
  using pdf::Array, pdf::Dict, pdf::Name, pdf::Ref;
  // Compressed while the next pages are built, in the memory of the pages compressed before.
  std::string text = deflater_->take_buffer();
  write_content_stream(text, ops, fonts_, used_);
  // The page needs the number of its content stream at once, though the compressed stream is
  // stored under it later.
  const Ref contents{doc_.reserve()};
  deflater_->add(contents.number, pdf::Stream{{}, std::move(text)});
  // The page size is given in millimetres and written in points, with the origin at a corner of
  // the page.
  const Array media_box{0, 0, width_mm * k_points_per_mm, height_mm * k_points_per_mm};
  kids_.emplace_back(Ref{doc_.add(Dict{{"Type", Name{"Page"}},
                                       {"Parent", page_tree_},
                                       {"MediaBox", media_box},
                                       {"Contents", contents},
                                       {"Resources", resources_}})});
}

// Callable only on an rvalue, since it moves the page list out and the writer cannot be used
// again.
Result<std::string, PdfError> PdfDocumentWriter::finish() && {
  using pdf::Array, pdf::Dict, pdf::Name, pdf::Ref;
  // The fonts that a page shows, each the subset of its glyphs there, once all pages
  // are known; the others are left out.
  Dict font_resources;
  for (std::size_t i = 0; i < fonts_.size(); ++i) {
    // A font without recorded glyphs gets no resource entry. The key used below is the font's
    // name, the same one SetFont writes into the streams.
    if (used_[i].empty()) continue;
    auto embedded = embed_pdf_font(doc_, files_[i], used_[i]);
    if (!embedded) return embedded.failure();
    font_resources.set(fonts_[i].name, Ref{*embedded});
  }
  doc_.set(resources_.number, Dict{{"Font", std::move(font_resources)}, {"Properties", Dict{{k_pdf_layer, layer_}}}});
  // Taken before kids_ is moved into the dictionary, after which its size would no longer be
  // reliable.
  const std::size_t count = kids_.size();
  doc_.set(page_tree_.number, Dict{{"Type", Name{"Pages"}}, {"Kids", std::move(kids_)}, {"Count", count}});
  const Dict ocgs{{"OCGs", Array{layer_}}, {"D", Dict{{"Order", Array{layer_}}, {"ON", Array{layer_}}}}};
  const Ref catalog{doc_.add(Dict{{"Type", Name{"Catalog"}}, {"Pages", page_tree_}, {"OCProperties", ocgs}})};

  doc_.compress_streams();
  // The page streams must be back in the document before it is serialized, as the pages already
  // refer to their numbers.
  deflater_->finish(doc_);
  auto bytes = doc_.serialize("1.7", catalog);
  if (!bytes) return PdfError{"Failed to save PDF: " + bytes.error()};
  return std::move(*bytes);
}

// Pages appear in the order of `pages`. A font that cannot be read fails the call before any page
// is built.
Result<std::string, PdfError> write_pdf_document(std::span<const PdfFontFile> fonts, std::span<const PdfPage> pages) {
  auto writer = PdfDocumentWriter::create(fonts);
  if (!writer) return writer.failure();
  for (const PdfPage& page : pages) writer->add_page(page.ops, page.width_mm, page.height_mm);
  return std::move(*writer).finish();
}

}  // namespace qv
