#pragma once
// Intrusive circular doubly linked list. Listed objects derive from
// ListNode<T>; the list's root closes the circle and owns nothing.

#include "Foundation/TAV_Types.h"

#include <cstddef>

namespace TAV {

template <class T>
struct ListNode {
  T* pPrev = nullptr;
  T* pNext = nullptr;

  // Links of a listed object (or of a list's root, see List::Root).
  static ListNode* Links(T* p) { return static_cast<ListNode*>(p); }

  bool IsLinked() const { return pNext != nullptr; }

  // Joins the neighbours and clears both links, so an unlinked node can be
  // told from a linked one.
  void RemoveNode() {
    Links(pPrev)->pNext = pNext;
    Links(pNext)->pPrev = pPrev;
    pPrev = nullptr;
    pNext = nullptr;
  }
};

template <class T>
class List {
public:
  List() { Root.pPrev = Root.pNext = GetRoot(); }

  // The end marker: a T pointer whose ListNode part is this list's root.
  // It is compared and converted to its links, never used as a T.
  T* GetRoot() const {
    return reinterpret_cast<T*>(const_cast<char*>(reinterpret_cast<const char*>(&Root)) - NodeOffset());
  }

  bool IsEmpty() const { return Root.pNext == GetRoot(); }
  T* GetFirst() const { return Root.pNext; }
  T* GetLast() const { return Root.pPrev; }
  T* GetNext(T* node) const { return ListNode<T>::Links(node)->pNext; }
  T* GetPrev(T* node) const { return ListNode<T>::Links(node)->pPrev; }
  // True for the root, where a walk ends.
  bool IsNull(const T* node) const { return node == GetRoot(); }

  void PushBack(T* node) {
    ListNode<T>* links = ListNode<T>::Links(node);
    links->pNext = GetRoot();
    links->pPrev = Root.pPrev;
    ListNode<T>::Links(Root.pPrev)->pNext = node;
    Root.pPrev = node;
  }

  void PushFront(T* node) {
    ListNode<T>* links = ListNode<T>::Links(node);
    links->pPrev = GetRoot();
    links->pNext = Root.pNext;
    ListNode<T>::Links(Root.pNext)->pPrev = node;
    Root.pNext = node;
  }

  // Unlinks the node and clears its links.
  void Remove(T* node) { ListNode<T>::Links(node)->RemoveNode(); }

  // Forgets every element (their links are left as they are).
  void Clear() { Root.pPrev = Root.pNext = GetRoot(); }

  List(const List&) = delete;
  List& operator=(const List&) = delete;

private:
  // Offset of the ListNode<T> part inside a T, measured on unused storage.
  static std::ptrdiff_t NodeOffset() {
    alignas(T) static char probe[sizeof(T)];
    T* fake = reinterpret_cast<T*>(probe);
    return reinterpret_cast<char*>(static_cast<ListNode<T>*>(fake)) - probe;
  }

  ListNode<T> Root;
};

} // namespace TAV
