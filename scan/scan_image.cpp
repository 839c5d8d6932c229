// The scan image. Nodes and names live in large blocks freed together, so that an image of a whole
// disk costs a few dozen bytes a node and is freed at once.

#include "scan_image.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr size_t kNodesPerChunk = 8192;
constexpr size_t kNameChunkSize = 256 * 1024;

} // namespace

void ScanImage::Clear() {
    m_root = nullptr;
    m_nodeChunks.clear();
    m_nodesInChunk = 0;
    m_nameChunks.clear();
    m_nameChunkUsed = m_nameChunkSize = 0;
    m_nameBytes = 0;
    m_nodeCount = 0;
    m_index.clear();
    m_index.shrink_to_fit();
}

const char* ScanImage::CopyName(std::string_view name) {
    const size_t need = name.size() + 1;
    if (m_nameChunkUsed + need > m_nameChunkSize) {
        m_nameChunkSize = std::max(kNameChunkSize, need);
        m_nameChunks.emplace_back(new char[m_nameChunkSize]);
        m_nameChunkUsed = 0;
    }
    char* copy = m_nameChunks.back().get() + m_nameChunkUsed;
    std::memcpy(copy, name.data(), name.size());
    copy[name.size()] = '\0';
    m_nameChunkUsed += need;
    m_nameBytes += need;
    return copy;
}

PathNode* ScanImage::NewChild(PathNode* parent, std::string_view name) {
    if (m_nodeChunks.empty() || m_nodesInChunk == kNodesPerChunk) {
        m_nodeChunks.emplace_back(new PathNode[kNodesPerChunk]);
        m_nodesInChunk = 0;
    }
    PathNode* node = &m_nodeChunks.back()[m_nodesInChunk++];
    node->name = CopyName(name);
    node->parent = parent;
    node->child = nullptr;
    node->next = parent ? parent->child : nullptr;
    if (parent) parent->child = node;
    ++m_nodeCount;
    return node;
}

PathNode* ScanImage::Root() {
    if (!m_root) {
        m_root = NewChild(nullptr, {});
        --m_nodeCount; // the root is no path component
    }
    return m_root;
}

PathNode* ScanImage::Child(PathNode* parent, std::string_view name) {
    for (PathNode* c = parent->child; c; c = c->next)
        if (c->name[0] == name[0] && std::string_view(c->name) == name) return c;
    return NewChild(parent, name);
}

PathNode* ScanImage::Folder(std::string_view path) {
    PathNode* node = Root();
    if (path.size() >= 2 && path[0] == '\\' && path[1] == '\\') {
        node = Child(node, "\\");
        path.remove_prefix(2);
    }
    while (!path.empty()) {
        size_t sep = path.find('\\');
        std::string_view component = path.substr(0, sep);
        if (!component.empty()) node = Child(node, component);
        if (sep == std::string_view::npos) break;
        path.remove_prefix(sep + 1);
    }
    return node;
}

void ScanImage::AddPath(std::string_view path) {
    PathNode* node = Folder(path);
    if (node != m_root) AddToIndex(node);
}

void ScanImage::IndexLeaves() {
    m_index.clear();
    if (!m_root) return;
    // Depth first without recursion: an imported tree may be as deep as its file says.
    std::vector<PathNode*> stack;
    for (PathNode* c = m_root->child; c;) {
        if (!c->child) m_index.push_back(c);
        if (c->child) {
            stack.push_back(c->next);
            c = c->child;
            continue;
        }
        c = c->next;
        while (!c && !stack.empty()) {
            c = stack.back();
            stack.pop_back();
        }
    }
}

void ScanImage::SortIndex() {
    std::stable_sort(m_index.begin(), m_index.end(),
                     [](const PathNode* a, const PathNode* b) { return lstrcmpiA(a->name, b->name) < 0; });
}

size_t ScanImage::LowerBound(const char* name) const {
    auto it =
        std::lower_bound(m_index.begin(), m_index.end(), name, [](const PathNode* node, const char* wanted) {
            return lstrcmpiA(node->name, wanted) < 0;
        });
    return static_cast<size_t>(it - m_index.begin());
}

bool ScanImage::FullPath(const PathNode* node, char* buffer, size_t size) {
    // "%s\\%s" of each ancestor's name and the text so far, once the text is not empty.
    size_t length = 0;
    for (const PathNode* n = node; n && n->parent; n = n->parent) {
        size_t part = std::strlen(n->name);
        length = length ? part + 1 + length : part;
    }
    if (!buffer || length + 1 > size) return false;
    buffer[length] = '\0';
    size_t end = length, held = 0;
    for (const PathNode* n = node; n && n->parent; n = n->parent) {
        size_t part = std::strlen(n->name);
        if (held) buffer[--end] = '\\';
        end -= part;
        std::memcpy(buffer + end, n->name, part);
        held = held ? part + 1 + held : part;
    }
    return true;
}

size_t ScanImage::MemoryBytes() const {
    return m_nodeChunks.size() * kNodesPerChunk * sizeof(PathNode) + m_nameChunks.size() * kNameChunkSize +
           m_index.capacity() * sizeof(PathNode*);
}
