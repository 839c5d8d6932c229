#pragma once

// One line of progress on standard error, redrawn in place, and only when standard error is a
// terminal: a log or a pipe gets none of it.

#include <string>
#include <vector>

#include "update_core.h"

namespace veyra::tools {

class ProgressLine {
public:
    explicit ProgressLine(bool wanted);
    ~ProgressLine() { Clear(); }
    void Show(int percent, const std::string& text);
    // Work whose end is not known ahead (a walk): the text alone.
    void Show(const std::string& text);
    void Clear();

private:
    void Draw(std::string line);

    bool m_on = false;
    bool m_drawn = false;
};

// What the update core's steps tell the person at the terminal: where a step is, and, when found is
// given, the products found in the order they were.
class ProgressObserver final : public update::Observer {
public:
    ProgressObserver(ProgressLine& line, std::vector<tkProduct*>* found) : m_line(line), m_found(found) {}
    void OnPhase(update::Phase phase) override;
    void OnScanning(const std::string& text) override;
    void OnProductFound(tkProduct* product, bool supported) override;

private:
    ProgressLine& m_line;
    std::vector<tkProduct*>* m_found;
    update::Phase m_phase = update::Phase::ScanSystem;
};

} // namespace veyra::tools
