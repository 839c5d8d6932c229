#pragma once

// The doubly linked list behind every collection of the library.

#include <new>

#include <windows.h>

// A position is an opaque pointer to a node; null marks the end or an empty list.
struct __TKPOSITION {};
typedef __TKPOSITION* TKPOSITION;

template <typename T>
class TKList {
    struct Node : __TKPOSITION {
        Node* next;
        Node* prev;
        T value;
        Node(const T& v) : next(nullptr), prev(nullptr), value(v) {}
    };

public:
    TKList() = default;
    TKList(const TKList& other) { Append(other); }
    TKList& operator=(const TKList& other) {
        if (this != &other) {
            RemoveAll();
            Append(other);
        }
        return *this;
    }
    ~TKList() { RemoveAll(); }

    // Null when no node could be allocated.
    TKPOSITION InsertTail(const T& value) { return InsertAfter(static_cast<TKPOSITION>(m_tail), value); }
    TKPOSITION GetHeadPosition() const { return m_head; }
    TKPOSITION GetTailPosition() const { return m_tail; }
    T& GetNext(TKPOSITION& position) const {
        Node* node = static_cast<Node*>(position);
        position = node->next;
        return node->value;
    }
    T& GetAt(TKPOSITION position) const { return static_cast<Node*>(position)->value; }
    int GetCount() const { return m_count; }
    bool IsEmpty() const { return m_count == 0; }

    // Before or after the node at position; at the head or the tail when position is null.
    TKPOSITION InsertBefore(TKPOSITION position, const T& value) {
        Node* node = new (std::nothrow) Node(value);
        if (!node) return nullptr;
        Node* at = position ? static_cast<Node*>(position) : m_head;
        if (!at) return LinkOnly(node);
        node->next = at;
        node->prev = at->prev;
        if (at->prev)
            at->prev->next = node;
        else
            m_head = node;
        at->prev = node;
        ++m_count;
        return node;
    }
    TKPOSITION InsertAfter(TKPOSITION position, const T& value) {
        Node* node = new (std::nothrow) Node(value);
        if (!node) return nullptr;
        Node* at = position ? static_cast<Node*>(position) : m_tail;
        if (!at) return LinkOnly(node);
        node->prev = at;
        node->next = at->next;
        if (at->next)
            at->next->prev = node;
        else
            m_tail = node;
        at->next = node;
        ++m_count;
        return node;
    }

    void RemoveAt(TKPOSITION position) {
        Node* node = static_cast<Node*>(position);
        if (!node) return;
        if (node->prev)
            node->prev->next = node->next;
        else
            m_head = node->next;
        if (node->next)
            node->next->prev = node->prev;
        else
            m_tail = node->prev;
        delete node;
        if (--m_count == 0) m_head = m_tail = nullptr;
    }

    void RemoveAll() {
        for (Node* node = m_head; node;) {
            Node* next = node->next;
            delete node;
            node = next;
        }
        m_head = m_tail = nullptr;
        m_count = 0;
    }

private:
    TKPOSITION LinkOnly(Node* node) {
        m_head = m_tail = node;
        m_count = 1;
        return node;
    }
    void Append(const TKList& other) {
        for (Node* node = other.m_head; node; node = node->next)
            InsertTail(node->value);
    }

    Node* m_head = nullptr;
    Node* m_tail = nullptr;
    int m_count = 0;
};
