// String lists.  Each node is one block: a hidden tail hint, the public node
// and the text right behind it, so an append costs one allocation and no walk
// of the chain (a Browse answer appends thousands of pieces).
#include "upnpav_platform.h"

#include <cstddef>
#include <cstring>

namespace {

const char kTag[] = "stringlist";

struct NodeBlock {
    stringlist *tail;  // meaningful in the head node only: a node at or before the end
    stringlist node;
};

// Every node lives inside a NodeBlock (new_node makes no other), so the
// address offsetof() before it is the block's start, aligned as allocated:
// the cast through void * promises no alignment the pointer lacks.
NodeBlock *block_of(stringlist *node) {
    return static_cast<NodeBlock *>(static_cast<void *>(reinterpret_cast<char *>(node) - offsetof(NodeBlock, node)));
}

stringlist *new_node(const char *text, size_t len) {
    auto *b = static_cast<NodeBlock *>(slab_dmalloc(sizeof(NodeBlock) + len + 1, kTag, __LINE__));
    if (b == nullptr) return nullptr;
    b->tail = nullptr;
    b->node.next = nullptr;
    b->node.text = reinterpret_cast<char *>(b + 1);
    std::memcpy(b->node.text, text, len);
    b->node.text[len] = '\0';
    return &b->node;
}

}  // namespace

extern "C" {

int stringlist_append_string(stringlist **head, const char *text) {
    if (head == nullptr || text == nullptr) return -1;
    stringlist *node = new_node(text, std::strlen(text));
    if (node == nullptr) return -1;
    if (*head == nullptr) {
        *head = node;
        block_of(node)->tail = node;
        return 0;
    }
    NodeBlock *hb = block_of(*head);
    stringlist *last = hb->tail != nullptr ? hb->tail : *head;
    while (last->next != nullptr) last = last->next;  // only after appends through another node
    last->next = node;
    hb->tail = node;
    return 0;
}

char *stringlist_join(const stringlist *head, const char *separator) {
    if (separator == nullptr) separator = "";
    size_t sep = std::strlen(separator);
    size_t total = 1;
    for (const stringlist *n = head; n != nullptr; n = n->next) {
        size_t len = std::strlen(n->text) + (n->next != nullptr ? sep : 0);
        if (total > SIZE_MAX - len) return nullptr;
        total += len;
    }
    char *out = static_cast<char *>(slab_dmalloc(total, kTag, __LINE__));
    if (out == nullptr) return nullptr;
    char *p = out;
    for (const stringlist *n = head; n != nullptr; n = n->next) {
        size_t len = std::strlen(n->text);
        std::memcpy(p, n->text, len);
        p += len;
        if (n->next != nullptr) {
            std::memcpy(p, separator, sep);
            p += sep;
        }
    }
    *p = '\0';
    return out;
}

stringlist *stringlist_split(const char *text, const char *separators) {
    if (text == nullptr) return nullptr;
    if (separators == nullptr) separators = "";
    stringlist *head = nullptr;
    const char *p = text;
    while (*p != '\0') {
        size_t skip = std::strspn(p, separators);
        p += skip;
        if (*p == '\0') break;
        size_t len = std::strcspn(p, separators);
        stringlist *node = new_node(p, len);
        if (node == nullptr) {
            stringlist_free(&head);
            return nullptr;
        }
        if (head == nullptr) {
            head = node;
        } else {
            block_of(head)->tail->next = node;
        }
        block_of(head)->tail = node;
        p += len;
    }
    return head;
}

void stringlist_free(stringlist **head) {
    if (head == nullptr) return;
    stringlist *n = *head;
    while (n != nullptr) {
        stringlist *next = n->next;
        slab_cbcontext_free(block_of(n), kTag, __LINE__);
        n = next;
    }
    *head = nullptr;
}

}  // extern "C"
