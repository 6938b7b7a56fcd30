#pragma once
// What the window's progress bars tell assistive technology (a screen reader, through the
// desktop's accessibility bus): a bar's value-change notices at most every 100 ms, the last
// value always. A download moves ProgressBar1 with every page, thousands of times a second;
// a notice for each would cost the program more than the download itself and make a screen
// reader announce thousands of values. The bar itself still moves with every value set.
class QProgressBar;

constexpr int kAccessibleValueIntervalMs = 100;

// From now on, value-change notices of `bar` go out at most every kAccessibleValueIntervalMs;
// one held back goes out with the bar's value then current when the interval is over. Ends
// with the bar.
void ThrottleAccessibleValueNotices(QProgressBar *bar);
