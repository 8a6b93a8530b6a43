#pragma once

namespace App {
// Top-level windows made from a plain QWidget are presented to screen readers
// as a "filler"; this makes the program's windows present themselves as
// windows (frames). Safe to call more than once.
void installWindowAccessibility();

} // namespace App
