// Authoring tool, not part of the build: draws the formula images of the block
// documentation and writes their manifest. Each formula text of k_formulas (a small
// subset of LaTeX math) is typeset and written as white glyph outlines to
// "<stem>.svg", the stem being the FNV-1a 64-bit hash of the text in 16 hex digits;
// "manifest.json" maps each text to its stem. After editing k_formulas:
//
//   g++ -std=c++20 -O2 scripts/formula_svgs.cpp $(pkg-config --cflags --libs freetype2) -o /tmp/formula_svgs
//   /tmp/formula_svgs resources/formulas
//
// Needs the fonts of fonts-dejavu-core and fonts-dejavu-extra. The documentation must
// use a formula text exactly as listed here, or it is shown as plain text.
//
// Supported: letters (italic), digits and punctuation (upright), + - = < > ( ) [ ] | , /
// \frac{..}{..}, ^ and _ with a token or a {group}, \int, \cdot, \, (thin space),
// \sin \cos \min \max \exp \ln, \le \ge, lower-case Greek (italic) and \Delta.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Raw strings keep the backslashes as typed. The exact bytes matter beyond the picture: spaces are
// skipped when drawing, so `y=K` and `y = K` look alike but get different hashes, files and
// manifest keys.
const char* const k_formulas[] = {
    R"(H(s) = \frac{1}{1 + sT})",
    R"(H(s) = \frac{sT}{1 + sT})",
    R"(y[k] = y[k-1] + \frac{\Delta t}{T + \Delta t}(u[k] - y[k-1]))",
    R"(y(t) = \int u(t)\,dt)",
    R"(x[k+1] = x[k] + \Delta t \cdot u[k])",
    R"(y = K \cdot u)",
    R"(y[k] = u[k-1])",
    R"(H(s) = \frac{\omega_n^2}{s^2 + 2\zeta\omega_n s + \omega_n^2})",
    R"(y = u_1 + u_2)",
    R"(y = u_1 - u_2)",
    R"(y = u_1 \cdot u_2)",
    R"(y = \frac{u_1}{u_2})",
    R"(y = \min(\max(u, u_{min}), u_{max}))",
    R"(y(t) = A \sin(2\pi f t))",
};

constexpr double k_size = 14;         // body size in SVG units
constexpr double k_script = 0.7;      // scale of sub- and superscripts
// The same height for each image; `main` warns about a formula that does not fit but still writes
// it.
constexpr double k_canvas_height = 40;
constexpr double k_pad = 2;

// ---- Fonts -------------------------------------------------------------------------

FT_Library g_ft;

// The constructor reads `g_ft`, so the library must be initialised before a Font is made. `upem`
// is the number of font units per em, the divisor that turns outline units into SVG units.
struct Font {
  FT_Face face;
  double upem;
  explicit Font(const char* path) {
    if (FT_New_Face(g_ft, path, 0, &face)) throw std::runtime_error(std::string("cannot open ") + path);
    upem = face->units_per_EM;
  }
};

// Keeps the glyph's index and a pointer to its font rather than an outline, so the font must
// outlive each box that holds the glyph; `glyph_path` fetches the outline again later.
struct Glyph {
  const Font* font;
  unsigned index;
  double x, y, size;  // baseline origin, y upwards
};
struct Rule {
  double x, y, w, h;  // bottom-left corner, y upwards
};

// A laid-out piece with its origin at the left end of the baseline. `height` reaches up from the
// baseline and `depth` down, both as non-negative amounts.
struct Box {
  double width = 0, height = 0, depth = 0;
  std::vector<Glyph> glyphs;
  std::vector<Rule> rules;

  // Copies the contents of `b`, shifted by (dx, dy), and grows height and depth to enclose them.
  // With dy = 6, a box of height 5 and depth 1 reaches up to 11 and adds no depth. The width is
  // left alone: each caller sets it, since scripts overlap horizontally while words run on.
  void place(const Box& b, double dx, double dy) {
    for (Glyph g : b.glyphs) glyphs.push_back({g.font, g.index, g.x + dx, g.y + dy, g.size});
    for (Rule r : b.rules) rules.push_back({r.x + dx, r.y + dy, r.w, r.h});
    height = std::max(height, b.height + dy);
    depth = std::max(depth, b.depth - dy);
  }
};

Box glyph_box(const Font& f, char32_t code, double size) {
  unsigned index = FT_Get_Char_Index(f.face, code);
  // FreeType returns index 0 for a character the font lacks; stopping here keeps a placeholder
  // glyph out of the image.
  if (!index) throw std::runtime_error("missing glyph");
  // Without scaling, the outline and the advance are in font units, so one factor converts both:
  // with 2048 units per em and size 14, an advance of 1024 becomes 7. The glyph slot belongs to
  // the face and the next load overwrites it, so everything needed is read out now.
  FT_Load_Glyph(f.face, index, FT_LOAD_NO_SCALE);
  FT_BBox bb;
  // The control box encloses the curves' control points too, so it may be larger than the ink but
  // never smaller.
  FT_Outline_Get_CBox(&f.face->glyph->outline, &bb);
  const double s = size / f.upem;
  Box b;
  b.width = f.face->glyph->metrics.horiAdvance * s;
  b.height = std::max(0.0, bb.yMax * s);
  b.depth = std::max(0.0, -bb.yMin * s);
  b.glyphs.push_back({&f, index, 0, 0, size});
  return b;
}

// ---- Parsing and layout ----------------------------------------------------------------

enum Cls { Ord, Op, Bin, Rel, Open, Close, Punct, Kern };

struct Atom {
  Cls cls;
  Box box;
};

// A recursive-descent parser that lays out as it reads: `list` collects atoms, `atom` and
// `command` read one each, and `group` goes back into `list` for braces. They share the cursor
// `pos_` into `src_`, and each leaves it just behind what it consumed.
class Typesetter {
 public:
  Typesetter()
      : roman_("/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf"),
        italic_("/usr/share/fonts/truetype/dejavu/DejaVuSerif-Italic.ttf"),
        math_("/usr/share/fonts/truetype/dejavu/DejaVuMathTeXGyre.ttf") {}

  Box typeset(const std::string& text) {
    src_ = text;
    pos_ = 0;
    Box b = list(k_size, false);
    // `list` stops at a closing brace without consuming it. `group` takes the brace that matches
    // its own, so one left over at this level has no partner.
    if (pos_ != src_.size()) throw std::runtime_error("unexpected } in " + text);
    return b;
  }

  // Height of the maths axis (the fraction bar, the middle of + and =) at `size`.
  double axis(double size) {
    Box plus = glyph_box(roman_, U'+', size);
    return (plus.height - plus.depth) / 2;
  }

 private:
  // A math list up to a closing brace or the end, with TeX's spacing between atoms.
  Box list(double size, bool script) {
    std::vector<Atom> atoms;
    while (pos_ < src_.size() && src_[pos_] != '}') {
      char c = src_[pos_];
      if (c == ' ') {
        ++pos_;
      } else if (c == '^' || c == '_') {
        if (atoms.empty()) throw std::runtime_error("script without base");
        // Scripts change the atom already stored instead of adding one, so spacing to the next
        // atom still follows the base's class.
        attach_scripts(atoms.back(), size);
      } else {
        atoms.push_back(atom(size));
      }
    }
    // A binary operator with no operand before or after it is an ordinary symbol.
    Cls prev = Open;
    // `prev` starts as Open so that a leading sign counts as having no left operand: the minus of
    // `-x` sits tight, while that of `k-1` stays Bin. Kerns are passed over, as they are no
    // operands.
    for (std::size_t i = 0; i < atoms.size(); ++i) {
      if (atoms[i].cls == Kern) continue;
      if (atoms[i].cls == Bin && (prev == Bin || prev == Op || prev == Rel || prev == Open || prev == Punct))
        atoms[i].cls = Ord;
      prev = atoms[i].cls;
    }
    // Looks back past kerns to the last real atom, which the forward pass could not know to be the
    // last.
    for (std::size_t i = atoms.size(); i-- > 0;) {
      if (atoms[i].cls == Kern) continue;
      if (atoms[i].cls == Bin) atoms[i].cls = Ord;
      break;
    }
    // Thin 3, medium 4, thick 5 mu; script style only keeps the unconditional ones.
    static const int table[7][7] = {
        {0, 1, -2, -3, 0, 0, 0}, {1, 1, 0, -3, 0, 0, 0},   {-2, -2, 0, 0, -2, 0, 0}, {-3, -3, 0, 0, -3, 0, 0},
        {0, 0, 0, 0, 0, 0, 0},   {0, 1, -2, -3, 0, 0, 0},  {-1, -1, 0, -1, -1, -1, -1}};
    // A mu is 1/18 of the current size. At size 14 a thick space is 5 · 14 / 18 ≈ 3.89 units, as
    // on each side of `=`.
    const double mu = size / 18;
    Box out;
    // Kern here means that no real atom has come yet, so the first gets no space before it. A
    // later kern leaves `last` unchanged and thus adds to the normal spacing instead of replacing
    // it.
    Cls last = Kern;
    for (const Atom& a : atoms) {
      if (a.cls != Kern && last != Kern) {
        int sp = table[last][a.cls];
        if (sp < 0) sp = script ? 0 : -sp;
        out.width += sp == 1 ? 3 * mu : sp == 2 ? 4 * mu : sp == 3 ? 5 * mu : 0;
      }
      out.place(a.box, out.width, 0);
      out.width += a.box.width;
      if (a.cls != Kern) last = a.cls;
    }
    return out;
  }

  // Reads the argument of a script or of `\frac`. Without a brace it is a single atom, so `x^2u`
  // raises just the 2. `script` reaches `list` for a braced argument and drops the conditional
  // spaces there.
  Box group(double size, bool script) {
    if (pos_ < src_.size() && src_[pos_] == '{') {
      ++pos_;
      Box b = list(size, script);
      if (pos_ >= src_.size()) throw std::runtime_error("missing }");
      ++pos_;
      return b;
    }
    return atom(size).box;
  }

  void attach_scripts(Atom& base, double size) {
    const double small = size * k_script;
    std::optional<Box> sup, sub;
    // Takes both scripts in either order before placing any, because the subscript's shift depends
    // on whether there is a superscript.
    while (pos_ < src_.size() && (src_[pos_] == '^' || src_[pos_] == '_')) {
      const bool up = src_[pos_++] == '^';
      (up ? sup : sub) = group(small, true);
    }
    Box& b = base.box;
    const double x = b.width;
    double w = 0;
    if (sup) {
      // At size 14 the superscript rises at least 5.88; over a base 12 high it rises 12 − 3.5 =
      // 8.5, so it stays near the top of tall bases such as fractions.
      const double shift = std::max(0.42 * size, b.height - 0.25 * size);
      b.place(*sup, x, shift);
      w = std::max(w, sup->width);
    }
    if (sub) {
      // The subscript drops further when a superscript shares the column: at least 3.5 instead of
      // 2.52 at size 14. A deep base pushes it lower still.
      const double shift = std::max(sup ? 0.25 * size : 0.18 * size, b.depth + 0.05 * size);
      b.place(*sub, x, -shift);
      w = std::max(w, sub->width);
    }
    // Both scripts start at the base's old right edge, so the wider one sets the new width.
    b.width = x + w + 0.05 * size;
  }

  Atom symbol(Cls cls, const Font& f, char32_t code, double size) { return {cls, glyph_box(f, code, size)}; }

  Atom word(const std::string& w, double size) {
    Box b;
    for (char c : w) {
      Box g = glyph_box(roman_, static_cast<unsigned char>(c), size);
      b.place(g, b.width, 0);
      b.width += g.width;
    }
    return {Op, b};
  }

  Atom fraction(double size) {
    // The declarators are evaluated left to right, and each call moves the cursor, so the
    // numerator must be declared first.
    Box num = group(size, false), den = group(size, false);
    // The bar is never thinner than 0.9 units: at size 14 the proportional 0.84 gives way to it.
    const double a = axis(size), t = std::max(0.06 * size, 0.9), gap = 0.16 * size, side = 0.12 * size;
    Box f;
    f.width = std::max(num.width, den.width) + 2 * side;
    // Puts the numerator's lowest point one gap above the bar's top edge; the next line puts the
    // denominator's highest point one gap below its bottom edge. Both are centred on the wider
    // one.
    f.place(num, (f.width - num.width) / 2, a + t / 2 + gap + num.depth);
    f.place(den, (f.width - den.width) / 2, a - t / 2 - gap - den.height);
    f.rules.push_back({0.5 * side, a - t / 2, f.width - side, t});
    return {Ord, f};
  }

  Atom integral(double size) {
    Box g = glyph_box(math_, U'∫', 1.5 * size);
    const double a = axis(size);
    Box b;
    // Shifts the enlarged sign so that its vertical middle falls on the maths axis, level with
    // fraction bars.
    b.place(g, 0, a - (g.height - g.depth) / 2);
    b.width = g.width + 0.1 * size;
    return {Op, b};
  }

  Atom command(double size) {
    std::string name;
    while (pos_ < src_.size() && std::isalpha(static_cast<unsigned char>(src_[pos_]))) name += src_[pos_++];
    // No letters after the backslash means a one-character command such as `\,`. Its kern is 3 mu
    // wide, 2.33 units at size 14, the same as a thin space.
    if (name.empty()) {
      char c = src_[pos_++];
      if (c == ',') return {Kern, Box{3 * size / 18, 0, 0, {}, {}}};
      throw std::runtime_error(std::string("unknown command \\") + c);
    }
    static const std::map<std::string, char32_t> greek{{"alpha", U'α'}, {"beta", U'β'},  {"delta", U'δ'},
                                                       {"zeta", U'ζ'},  {"theta", U'θ'}, {"tau", U'τ'},
                                                       {"omega", U'ω'}, {"pi", U'π'},    {"varphi", U'φ'}};
    if (auto g = greek.find(name); g != greek.end()) return symbol(Ord, italic_, g->second, size);
    if (name == "Delta") return symbol(Ord, roman_, U'Δ', size);
    if (name == "frac") return fraction(size);
    if (name == "int") return integral(size);
    if (name == "cdot") return symbol(Bin, roman_, U'⋅', size);
    if (name == "le") return symbol(Rel, roman_, U'≤', size);
    if (name == "ge") return symbol(Rel, roman_, U'≥', size);
    if (name == "sin" || name == "cos" || name == "min" || name == "max" || name == "exp" || name == "ln")
      return word(name, size);
    throw std::runtime_error("unknown command \\" + name);
  }

  Atom atom(double size) {
    char c = src_[pos_];
    if (c == '\\') {
      ++pos_;
      return command(size);
    }
    // The brace is left unread here because `group` looks for it.
    if (c == '{') return {Ord, group(size, false)};
    ++pos_;
    if (std::isalpha(static_cast<unsigned char>(c))) return symbol(Ord, italic_, static_cast<char32_t>(c), size);
    switch (c) {
      case '+': return symbol(Bin, roman_, U'+', size);
      // A typed hyphen is drawn as the true minus sign, U+2212.
      case '-': return symbol(Bin, roman_, U'−', size);
      case '=':
      case '<':
      case '>': return symbol(Rel, roman_, static_cast<char32_t>(c), size);
      case '(':
      case '[': return symbol(Open, roman_, static_cast<char32_t>(c), size);
      case ')':
      case ']': return symbol(Close, roman_, static_cast<char32_t>(c), size);
      case ',':
      case ';': return symbol(Punct, roman_, static_cast<char32_t>(c), size);
      default: return symbol(Ord, roman_, static_cast<char32_t>(c), size);
    }
  }

  Font roman_, italic_, math_;
  std::string src_;
  std::size_t pos_ = 0;
};

// ---- Output ------------------------------------------------------------------------------

std::string num(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  // Two decimals always leave a point in the text, so stripping zeros stops there at the latest:
  // `40.00` becomes `40`, `2.50` becomes `2.5`. A tiny negative value prints as `-0.00` and ends
  // up as `0`.
  std::string s = buf;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s == "-0" ? "0" : s;
}

// State handed through FreeType's untyped `user` pointer to the outline callbacks. The y axis
// flips because fonts count upwards and SVG downwards.
struct PathWriter {
  std::string d;
  double x0, y0, scale;  // font units → SVG: X = x0 + fx·scale, Y = y0 − fy·scale
  std::string pt(const FT_Vector* v) const { return num(x0 + v->x * scale) + " " + num(y0 - v->y * scale); }
};

// Loads the glyph again, since the face's slot holds whichever glyph was measured last.
std::string glyph_path(const Glyph& g, double baseline_svg, double left) {
  FT_Load_Glyph(g.font->face, g.index, FT_LOAD_NO_SCALE);
  PathWriter w{"", left + g.x, baseline_svg - g.y, g.size / g.font->upem};
  FT_Outline_Funcs funcs{};
  // The callbacks capture nothing, as they must convert to plain C function pointers, and return 0
  // to let the decomposition go on. A new contour first closes the one before it; the last is
  // closed after the decomposition.
  funcs.move_to = [](const FT_Vector* to, void* u) {
    auto* p = static_cast<PathWriter*>(u);
    if (!p->d.empty()) p->d += "Z";
    p->d += "M" + p->pt(to);
    return 0;
  };
  funcs.line_to = [](const FT_Vector* to, void* u) {
    auto* p = static_cast<PathWriter*>(u);
    p->d += "L" + p->pt(to);
    return 0;
  };
  funcs.conic_to = [](const FT_Vector* c, const FT_Vector* to, void* u) {
    auto* p = static_cast<PathWriter*>(u);
    p->d += "Q" + p->pt(c) + " " + p->pt(to);
    return 0;
  };
  funcs.cubic_to = [](const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* u) {
    auto* p = static_cast<PathWriter*>(u);
    p->d += "C" + p->pt(c1) + " " + p->pt(c2) + " " + p->pt(to);
    return 0;
  };
  FT_Outline_Decompose(&g.font->face->glyph->outline, &funcs, &w);
  if (!w.d.empty()) w.d += "Z";
  return w.d;
}

std::string stem_of(const std::string& text) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  // Bytes are taken as unsigned, or one above 0x7F would be sign-extended and alter the upper bits
  // of the hash. The multiplication wraps modulo 2^64, as the hash intends.
  for (unsigned char c : text) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
  return buf;
}

// Escapes quotes and backslashes, so `\cdot` is written as `\\cdot`. Other characters pass
// unchanged, so a formula must not contain control characters such as a newline.
std::string json_string(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
    return 2;
  }
  const std::filesystem::path out = argv[1];
  std::filesystem::create_directories(out);
  // Must come before the Typesetter, whose fonts open their faces through `g_ft`.
  FT_Init_FreeType(&g_ft);
  try {
    Typesetter ts;
    // SVG y grows downwards, so adding the axis height puts the baseline below the middle and the
    // maths axis exactly at y = 20. Fraction bars and equals signs thus line up across all images.
    const double baseline = k_canvas_height / 2 + ts.axis(k_size);
    // A map sorts its keys, so reordering k_formulas leaves the manifest unchanged, and a repeated
    // formula gives one entry.
    std::map<std::string, std::string> manifest;
    for (const char* f : k_formulas) {
      const Box b = ts.typeset(f);
      if (baseline - b.height < 0.5 || baseline + b.depth > k_canvas_height - 0.5)
        std::fprintf(stderr, "warning: %s leaves the canvas (height %.1f, depth %.1f)\n", f, b.height, b.depth);
      // Rounded up to whole units: a formula 61.3 wide plus 2 of padding on each side gives 66.
      const double width = std::ceil(b.width + 2 * k_pad);
      std::string d;
      for (const Glyph& g : b.glyphs) d += glyph_path(g, baseline, k_pad);
      std::ostringstream svg;
      svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << num(width) << "\" height=\""
          << num(k_canvas_height) << "\" viewBox=\"0 0 " << num(width) << " " << num(k_canvas_height) << "\">\n"
          << "<path fill=\"#ffffff\" d=\"" << d << "\"/>\n";
      // A Rule stores its bottom edge, whereas an SVG rect starts at its top, hence the subtracted
      // height.
      for (const Rule& r : b.rules)
        svg << "<rect fill=\"#ffffff\" x=\"" << num(k_pad + r.x) << "\" y=\"" << num(baseline - r.y - r.h)
            << "\" width=\"" << num(r.w) << "\" height=\"" << num(r.h) << "\"/>\n";
      svg << "</svg>\n";
      const std::string stem = stem_of(f);
      std::ofstream(out / (stem + ".svg"), std::ios::binary) << svg.str();
      manifest[f] = stem;
      std::printf("%s  %s\n", stem.c_str(), f);
    }
    // Opened after all images are done: a formula that throws leaves the earlier images written
    // and the old manifest untouched.
    std::ofstream m(out / "manifest.json", std::ios::binary);
    m << "{";
    bool first = true;
    for (const auto& [text, stem] : manifest) {
      m << (first ? "\n  " : ",\n  ") << json_string(text) << ": " << json_string(stem);
      first = false;
    }
    m << "\n}\n";
  } catch (const std::exception& e) {
    std::fprintf(stderr, "error: %s\n", e.what());
    return 1;
  }
  return 0;
}
