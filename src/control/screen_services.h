// What the actions ask of the screen they run under. The GUI supplies them
// (view/app.cpp); a driver without a screen keeps these answers.
#pragma once

namespace qv {

class ScreenServices {
 public:
  virtual ~ScreenServices() = default;
  // Whether the GUI's visuals are dark: the System canvas theme follows them.
  virtual bool visuals_are_dark() const { return false; }
};

}  // namespace qv
