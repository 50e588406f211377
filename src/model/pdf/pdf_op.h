// PdfOp: one operation of PDF page content, the vocabulary between the PDF painter,
// which appends them, and the document writer, which turns them into content-stream
// operators. Coordinates are PDF points from the bottom-left corner of the page, y
// upwards; colour components lie in 0 to 1.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace qv {

namespace pdf_op {

struct SetFillColor { float r, g, b; };                 // rg
struct SetStrokeColor { float r, g, b; };               // RG
struct SetLineWidth { float width; };                   // w
struct SetDash { std::vector<float> pattern; float phase; };  // d
struct MoveTo { float x, y; };                          // m
struct LineTo { float x, y; };                          // l
struct ClosePath {};                                    // h
struct Stroke {};                                       // S
struct Fill { bool even_odd; };                         // f, f*
struct FillStroke { bool even_odd; };                   // B, B*
struct BeginText {};                                    // BT
struct EndText {};                                      // ET
struct SetFont { std::string name; float size; };       // Tf; name: the font's resource name
struct SetTextMatrix { float a, b, c, d, e, f; };       // Tm
struct ShowText { std::string text; };                  // Tj; UTF-8, written as glyph ids
struct SaveState {};                                    // q
struct RestoreState {};                                 // Q
struct BeginLayer { std::string name; };                // BDC of an optional-content group
struct EndLayer {};                                     // EMC
struct CurveTo { float x1, y1, x2, y2, x3, y3; };       // c; a cubic Bézier segment to (x3, y3)
struct ClipPath {};                                     // W n: the path clips what follows, unpainted

}  // namespace pdf_op

// The alternatives stand in the order of their fixed tags (0 to 20).
using PdfOp = std::variant<pdf_op::SetFillColor, pdf_op::SetStrokeColor, pdf_op::SetLineWidth, pdf_op::SetDash,
                           pdf_op::MoveTo, pdf_op::LineTo, pdf_op::ClosePath, pdf_op::Stroke, pdf_op::Fill,
                           pdf_op::FillStroke, pdf_op::BeginText, pdf_op::EndText, pdf_op::SetFont,
                           pdf_op::SetTextMatrix, pdf_op::ShowText, pdf_op::SaveState, pdf_op::RestoreState,
                           pdf_op::BeginLayer, pdf_op::EndLayer, pdf_op::CurveTo, pdf_op::ClipPath>;

enum class PdfOpTag : std::uint8_t {
  SetFillColor = 0, SetStrokeColor = 1, SetLineWidth = 2, SetDash = 3, MoveTo = 4, LineTo = 5, ClosePath = 6,
  Stroke = 7, Fill = 8, FillStroke = 9, BeginText = 10, EndText = 11, SetFont = 12, SetTextMatrix = 13,
  ShowText = 14, SaveState = 15, RestoreState = 16, BeginLayer = 17, EndLayer = 18, CurveTo = 19, ClipPath = 20,
};

inline PdfOpTag tag_of(const PdfOp& op) { return static_cast<PdfOpTag>(op.index()); }

static_assert(std::variant_size_v<PdfOp> == 21);
static_assert(std::is_same_v<std::variant_alternative_t<14, PdfOp>, pdf_op::ShowText>);

}  // namespace qv
