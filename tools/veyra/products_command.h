#pragma once

// veyra products: the products of a catalogue found installed on the machine.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <lxvcont.h>

#include "scratch_folder.h"

namespace veyra::tools {

struct ChosenMachine;
struct GlobalOptions;
class InterruptWatch;

// The products of a catalogue found on the machine, with what they live in.
struct Detection {
    ScratchFolder scratch;
    std::shared_ptr<tkProductsDB> products;
    std::vector<tkProduct*> found; // of products, in the catalogue's order
};

// Reads the products database at the host path source (shown as shown), takes the machine's files
// from the scan image at the host path image or walks the fixed drives, and runs the update core's
// detection, as the control does. Returns an exit code, having reported a failure as command's.
int DetectProducts(const ChosenMachine& chosen, const GlobalOptions& global, const std::string& command,
                   const std::filesystem::path& source, const std::string& shown, const std::string& image,
                   InterruptWatch& interrupts, Detection& detection);

class ProductsCommand {
public:
    ProductsCommand(CLI::App& app, const GlobalOptions& global);
    bool Parsed() const { return m_products->parsed(); }
    int Run();

private:
    const GlobalOptions& m_global;
    CLI::App* m_products = nullptr;
    std::string m_catalog;
    std::string m_server;
    std::string m_image;
};

} // namespace veyra::tools
