#include "progress.h"

#include <unistd.h>

#include <cstdio>

namespace veyra::tools {
namespace {
constexpr size_t kWidth = 72;
}

ProgressLine::ProgressLine(bool wanted) : m_on(wanted && ::isatty(2)) {}

void ProgressLine::Show(int percent, const std::string& text) {
    if (m_on) Draw(std::to_string(percent) + "% " + text);
}

void ProgressLine::Show(const std::string& text) {
    if (m_on) Draw(text);
}

void ProgressLine::Draw(std::string line) {
    // The end of a long path says more than its start.
    if (line.size() > kWidth) line = line.substr(0, 5) + "..." + line.substr(line.size() - (kWidth - 8));
    std::fprintf(stderr, "\r%-*s", static_cast<int>(kWidth), line.c_str());
    std::fflush(stderr);
    m_drawn = true;
}

void ProgressLine::Clear() {
    if (!m_drawn) return;
    std::fprintf(stderr, "\r%-*s\r", static_cast<int>(kWidth), "");
    std::fflush(stderr);
    m_drawn = false;
}

void ProgressObserver::OnPhase(update::Phase phase) {
    m_phase = phase;
    switch (phase) {
    case update::Phase::ScanSystem:
        m_line.Show("walking the drives");
        break;
    case update::Phase::LoadingScanImage:
        m_line.Show("reading the scan image");
        break;
    case update::Phase::CatalogueRequest:
        m_line.Show("asking the server for its catalogue");
        break;
    case update::Phase::Detecting:
        m_line.Show("looking for the catalogue's products");
        break;
    default:
        break;
    }
}

void ProgressObserver::OnScanning(const std::string& text) {
    // An image being read tells how far it is; a walk, the folder it is in.
    m_line.Show((m_phase == update::Phase::LoadingScanImage ? "reading the scan image: " : "walking ") +
                text);
}

void ProgressObserver::OnProductFound(tkProduct* product, bool) {
    if (m_found) m_found->push_back(product);
}

} // namespace veyra::tools
