#pragma once
// Open hash table with chains kept inside the table: each chain starts at
// its natural index and never mixes keys of different natural indices.
// Hash maps keys to values, HashSet keeps keys only.

#include "Foundation/TAV_Allocator.h"
#include "Foundation/TAV_String.h"
#include "Foundation/TAV_Types.h"

#include <cstring>
#include <new>
#include <type_traits>

namespace TAV {

// Pointer and integer keys hash as p XOR (p >> 6).
template <class K>
struct HashFunctor {
  UPInt operator()(const K& key) const {
    UPInt p;
    if constexpr (std::is_pointer<K>::value)
      p = reinterpret_cast<UPInt>(key);
    else
      p = static_cast<UPInt>(key);
    return p ^ (p >> 6);
  }
};

template <>
struct HashFunctor<String> {
  UPInt operator()(const String& key) const { return String::HashBytes(key.ToCStr(), key.GetSize(), 5381); }
};

namespace HashDetail {

// The table shared by Hash and HashSet. Item is what an entry stores after
// its two links; KeyOf extracts the key from it.
template <class Item, class K, class KeyOf, class HashF>
class Table {
public:
  struct Entry {
    SPInt NextInChain; // -2 empty, -1 last of its chain, else the next index
    UPInt Index;       // natural index of the entry's key
    Item Value;
    bool IsEmpty() const { return NextInChain == -2; }
  };

  Table() : pTable(nullptr) {}
  Table(const Table& other) : pTable(nullptr) { CopyFrom(other); }
  Table& operator=(const Table& other) {
    if (this != &other) {
      Clear();
      CopyFrom(other);
    }
    return *this;
  }
  ~Table() { Clear(); }

  UPInt GetSize() const { return pTable ? UPInt(pTable->EntryCount) : 0; }
  bool IsEmpty() const { return GetSize() == 0; }
  // Slots in the table, 0 before the first insertion.
  UPInt GetTableSize() const { return pTable ? UPInt(pTable->SizeMask + 1) : 0; }

  void Clear() {
    if (!pTable)
      return;
    UPInt size = pTable->SizeMask + 1;
    for (UPInt i = 0; i < size; ++i) {
      Entry& e = E(i);
      if (!e.IsEmpty()) {
        e.Value.~Item();
        e.NextInChain = -2;
      }
    }
    if (Allocator* allocator = Allocator::GetInstance())
      allocator->Free(pTable);
    pTable = nullptr;
  }

  // 0 frees the table; otherwise max(8, next power of two >= n) slots,
  // never fewer than the entries held.
  void SetCapacity(UPInt n) {
    if (n == 0) {
      Clear();
      return;
    }
    if (n < GetSize())
      n = GetSize();
    UPInt size = 8;
    while (size < n)
      size <<= 1;
    TableRecord* old = pTable;
    TableRecord* fresh = AllocTable(size);
    if (!fresh)
      return;
    pTable = fresh;
    if (old) {
      UPInt oldSize = old->SizeMask + 1;
      for (UPInt i = 0; i < oldSize; ++i) {
        Entry& e = EntryOf(old, i);
        if (e.IsEmpty())
          continue;
        Entry& slot = Place(HashF()(KeyOf::Get(e.Value)));
        std::memcpy(static_cast<void*>(&slot.Value), static_cast<const void*>(&e.Value), sizeof(Item));
      }
      Allocator::GetInstance()->Free(old);
    }
  }

  // Inserts without looking for an equal key.
  template <class... Args>
  void Add(UPInt hash, Args&&... args) {
    if (!pTable || pTable->EntryCount * 5 > (pTable->SizeMask + 1) * 4) {
      // The growth may move an argument that refers into the table.
      Item item(static_cast<Args&&>(args)...);
      Grow();
      if (!pTable)
        return;
      Entry& slot = Place(hash);
      ::new (static_cast<void*>(&slot.Value)) Item(static_cast<Item&&>(item));
      return;
    }
    Entry& slot = Place(hash);
    ::new (static_cast<void*>(&slot.Value)) Item(static_cast<Args&&>(args)...);
  }

  SPInt FindIndex(const K& key) const { return FindIndex(key, HashF()(key)); }

  SPInt FindIndex(const K& key, UPInt hash) const {
    if (!pTable)
      return -1;
    UPInt i = hash & pTable->SizeMask;
    const Entry* e = &E(i);
    if (e->IsEmpty() || e->Index != i)
      return -1; // empty or held by another chain: absent at once
    SPInt at = SPInt(i);
    for (;;) {
      if (e->Index == i && KeyOf::Get(e->Value) == key)
        return at;
      at = e->NextInChain;
      if (at < 0)
        return -1;
      e = &E(UPInt(at));
    }
  }

  bool Remove(const K& key) {
    if (!pTable)
      return false;
    UPInt i = HashF()(key) & pTable->SizeMask;
    Entry* e = &E(i);
    if (e->IsEmpty() || e->Index != i)
      return false;
    SPInt at = SPInt(i);
    SPInt previous = -1;
    while (!(e->Index == i && KeyOf::Get(e->Value) == key)) {
      previous = at;
      at = e->NextInChain;
      if (at < 0)
        return false;
      e = &E(UPInt(at));
    }
    if (previous < 0) {
      e->Value.~Item();
      if (e->NextInChain >= 0) {
        // The successor moves into the natural slot.
        Entry& next = E(UPInt(e->NextInChain));
        e->NextInChain = next.NextInChain;
        e->Index = next.Index;
        std::memcpy(static_cast<void*>(&e->Value), static_cast<const void*>(&next.Value), sizeof(Item));
        next.NextInChain = -2;
      } else {
        e->NextInChain = -2;
      }
    } else {
      E(UPInt(previous)).NextInChain = e->NextInChain;
      e->Value.~Item();
      e->NextInChain = -2;
    }
    --pTable->EntryCount;
    return true;
  }

  Entry& E(UPInt i) { return EntryOf(pTable, i); }
  const Entry& E(UPInt i) const { return EntryOf(pTable, i); }

  // First non-empty index at or after i, or the table size.
  UPInt NextUsed(UPInt i) const {
    UPInt size = GetTableSize();
    while (i < size && E(i).IsEmpty())
      ++i;
    return i;
  }

private:
  struct TableRecord {
    UInt64 EntryCount;
    UInt64 SizeMask;
  };

  static constexpr UPInt EntriesOffset() {
    return (sizeof(TableRecord) + alignof(Entry) - 1) / alignof(Entry) * alignof(Entry);
  }

  static Entry& EntryOf(TableRecord* table, UPInt i) {
    return reinterpret_cast<Entry*>(reinterpret_cast<char*>(table) + EntriesOffset())[i];
  }
  static const Entry& EntryOf(const TableRecord* table, UPInt i) {
    return reinterpret_cast<const Entry*>(reinterpret_cast<const char*>(table) + EntriesOffset())[i];
  }

  static TableRecord* AllocTable(UPInt size) {
    Allocator* allocator = Allocator::GetInstance();
    if (!allocator)
      return nullptr;
    auto* table = static_cast<TableRecord*>(allocator->Alloc(EntriesOffset() + size * sizeof(Entry)));
    if (!table)
      return nullptr;
    table->EntryCount = 0;
    table->SizeMask = size - 1;
    for (UPInt i = 0; i < size; ++i) {
      Entry* e = &EntryOf(table, i);
      e->NextInChain = -2;
      e->Index = 0;
    }
    return table;
  }

  void Grow() { SetCapacity(pTable ? UPInt(pTable->SizeMask + 1) * 2 : 8); }

  // Claims the slot for a new entry of this hash and links it; the caller
  // constructs the value in it.
  Entry& Place(UPInt hash) {
    UPInt mask = pTable->SizeMask;
    ++pTable->EntryCount;
    UPInt i = hash & mask;
    Entry& natural = E(i);
    if (natural.IsEmpty()) {
      natural.NextInChain = -1;
    } else {
      UPInt blank = (i + 1) & mask;
      while (!E(blank).IsEmpty())
        blank = (blank + 1) & mask;
      Entry& b = E(blank);
      if (natural.Index == i) {
        // Same chain: the old head moves out, the new entry heads the chain.
        std::memcpy(static_cast<void*>(&b), static_cast<const void*>(&natural), sizeof(Entry));
        natural.NextInChain = SPInt(blank);
      } else {
        // A squatter from another chain: move it out and relink its chain.
        SPInt at = SPInt(natural.Index);
        while (E(UPInt(at)).NextInChain != SPInt(i))
          at = E(UPInt(at)).NextInChain;
        std::memcpy(static_cast<void*>(&b), static_cast<const void*>(&natural), sizeof(Entry));
        E(UPInt(at)).NextInChain = SPInt(blank);
        natural.NextInChain = -1;
      }
    }
    natural.Index = i;
    return natural;
  }

  void CopyFrom(const Table& other) {
    if (!other.pTable)
      return;
    UPInt size = other.GetTableSize();
    for (UPInt i = 0; i < size; ++i) {
      const Entry& e = other.E(i);
      if (!e.IsEmpty())
        Add(HashF()(KeyOf::Get(e.Value)), e.Value);
    }
  }

  TableRecord* pTable;
};

template <class K, class V>
struct HashPair {
  K Key;
  V Value;
  HashPair(const K& key, const V& value) : Key(key), Value(value) {}
};

template <class K, class V>
struct PairKeyOf {
  static const K& Get(const HashPair<K, V>& item) { return item.Key; }
};

template <class T>
struct SelfKeyOf {
  static const T& Get(const T& item) { return item; }
};

// Forward iterator over used entries in index order.
template <class TableT, class EntryT, class Ref>
class Iterator {
public:
  Iterator(TableT* table, UPInt index) : pTable(table), Index(table ? table->NextUsed(index) : 0) {}
  Ref operator*() const { return pTable->E(Index).Value; }
  auto operator->() const { return &pTable->E(Index).Value; }
  Iterator& operator++() {
    Index = pTable->NextUsed(Index + 1);
    return *this;
  }
  bool operator==(const Iterator& other) const { return Index == other.Index; }
  bool operator!=(const Iterator& other) const { return Index != other.Index; }
  bool IsEnd() const { return !pTable || Index >= pTable->GetTableSize(); }
  UPInt GetIndex() const { return Index; }

private:
  TableT* pTable;
  UPInt Index;
};

} // namespace HashDetail

template <class K, class V, class HashF = HashFunctor<K>>
class Hash {
  using Item = HashDetail::HashPair<K, V>;
  using TableT = HashDetail::Table<Item, K, HashDetail::PairKeyOf<K, V>, HashF>;

public:
  // Entries are read as it->Key and it->Value.
  using Iterator = HashDetail::Iterator<TableT, typename TableT::Entry, Item&>;
  using ConstIterator = HashDetail::Iterator<const TableT, const typename TableT::Entry, const Item&>;

  UPInt GetSize() const { return Table.GetSize(); }
  bool IsEmpty() const { return Table.IsEmpty(); }

  // Inserts without testing for an existing equal key.
  void Add(const K& key, const V& value) { Table.Add(HashF()(key), key, value); }
  // Replaces the value of an existing key, or adds it.
  void Set(const K& key, const V& value) {
    if (V* existing = Get(key))
      *existing = value;
    else
      Add(key, value);
  }

  Iterator Find(const K& key) {
    SPInt at = Table.FindIndex(key);
    return at < 0 ? end() : Iterator(&Table, UPInt(at));
  }
  ConstIterator Find(const K& key) const {
    SPInt at = Table.FindIndex(key);
    return at < 0 ? end() : ConstIterator(&Table, UPInt(at));
  }
  // The value of the first equal key, or null.
  V* Get(const K& key) {
    SPInt at = Table.FindIndex(key);
    return at < 0 ? nullptr : &Table.E(UPInt(at)).Value.Value;
  }
  const V* Get(const K& key) const {
    SPInt at = Table.FindIndex(key);
    return at < 0 ? nullptr : &Table.E(UPInt(at)).Value.Value;
  }
  bool Get(const K& key, V* out) const {
    const V* found = Get(key);
    if (found && out)
      *out = *found;
    return found != nullptr;
  }

  // Removes the first equal key; false when there is none.
  bool Remove(const K& key) { return Table.Remove(key); }
  void SetCapacity(UPInt n) { Table.SetCapacity(n); }
  void Clear() { Table.Clear(); }
  UPInt GetTableSize() const { return Table.GetTableSize(); }

  Iterator begin() { return Iterator(&Table, 0); }
  Iterator end() { return Iterator(&Table, Table.GetTableSize()); }
  ConstIterator begin() const { return ConstIterator(&Table, 0); }
  ConstIterator end() const { return ConstIterator(&Table, Table.GetTableSize()); }

private:
  TableT Table;
};

template <class T, class HashF = HashFunctor<T>>
class HashSet {
  using TableT = HashDetail::Table<T, T, HashDetail::SelfKeyOf<T>, HashF>;

public:
  using ConstIterator = HashDetail::Iterator<const TableT, const typename TableT::Entry, const T&>;
  using Iterator = ConstIterator;

  UPInt GetSize() const { return Table.GetSize(); }
  bool IsEmpty() const { return Table.IsEmpty(); }

  void Add(const T& value) { Table.Add(HashF()(value), value); }
  bool Contains(const T& value) const { return Table.FindIndex(value) >= 0; }
  ConstIterator Find(const T& value) const {
    SPInt at = Table.FindIndex(value);
    return at < 0 ? end() : ConstIterator(&Table, UPInt(at));
  }
  bool Remove(const T& value) { return Table.Remove(value); }
  void SetCapacity(UPInt n) { Table.SetCapacity(n); }
  void Clear() { Table.Clear(); }
  UPInt GetTableSize() const { return Table.GetTableSize(); }

  ConstIterator begin() const { return ConstIterator(&Table, 0); }
  ConstIterator end() const { return ConstIterator(&Table, Table.GetTableSize()); }

private:
  TableT Table;
};

} // namespace TAV
