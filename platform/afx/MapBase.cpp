/*
 * Puts the class library's map interface on top of HashTable. Each key argument first passes
 * through Traits::FromArgument, and the table searches with the resulting view, so looking up a
 * string builds no CString. A walk position is either the start marker or the address of the node
 * to be returned next.
 */
#include "afx/MapBase.h"

#include "afx/MapTraits.h"

namespace vt::afx {

template <class Key, class KeyArg, class Value, class ValueArg, class Traits>
MapBase<Key, KeyArg, Value, ValueArg, Traits>::MapBase(INT_PTR nBlockSize)
    : table_(std::make_unique<Table>(nBlockSize)) {}

// Must stay where HashTable is a complete type, since destroying table_ deletes it.
template <class Key, class KeyArg, class Value, class ValueArg, class Traits>
MapBase<Key, KeyArg, Value, ValueArg, Traits>::~MapBase() = default;

template <class Key, class KeyArg, class Value, class ValueArg, class Traits>
INT_PTR MapBase<Key, KeyArg, Value, ValueArg, Traits>::GetCount() const {
    return table_->Count();
}

template <class Key, class KeyArg, class Value, class ValueArg, class Traits>
INT_PTR MapBase<Key, KeyArg, Value, ValueArg, Traits>::GetSize() const {
    return table_->Count();
}

template <class Key, class KeyArg, class Value, class ValueArg, class Traits>
BOOL MapBase<Key, KeyArg, Value, ValueArg, Traits>::IsEmpty() const {
    return table_->Count() == 0;
}

template <class Key, class KeyArg, class Value, class ValueArg, class Traits>
BOOL MapBase<Key, KeyArg, Value, ValueArg, Traits>::Lookup(KeyArg key, Value& rValue) const {
    const auto* node = table_->Find(Traits::FromArgument(key));
    if (node == nullptr) {
        return FALSE;
    }
    rValue = node->value;
    return TRUE;
}

// The reference survives later inserts, because growing the table relinks nodes without moving
// them. It ends when the key is removed or the map is cleared.
template <class Key, class KeyArg, class Value, class ValueArg, class Traits>
Value& MapBase<Key, KeyArg, Value, ValueArg, Traits>::operator[](KeyArg key) {
    return table_->FindOrInsert(Traits::FromArgument(key)).value;
}

template <class Key, class KeyArg, class Value, class ValueArg, class Traits>
void MapBase<Key, KeyArg, Value, ValueArg, Traits>::SetAt(KeyArg key, ValueArg newValue) {
    (*this)[key] = newValue;
}

template <class Key, class KeyArg, class Value, class ValueArg, class Traits>
BOOL MapBase<Key, KeyArg, Value, ValueArg, Traits>::RemoveKey(KeyArg key) {
    return table_->Remove(Traits::FromArgument(key)) ? TRUE : FALSE;
}

template <class Key, class KeyArg, class Value, class ValueArg, class Traits>
void MapBase<Key, KeyArg, Value, ValueArg, Traits>::RemoveAll() {
    table_->Clear();
}

// Returns a marker, not a node address; the search for the first filled bucket is left to
// GetNextAssoc.
template <class Key, class KeyArg, class Value, class ValueArg, class Traits>
POSITION MapBase<Key, KeyArg, Value, ValueArg, Traits>::GetStartPosition() const {
    return table_->Count() == 0 ? nullptr : BEFORE_START_POSITION;
}

template <class Key, class KeyArg, class Value, class ValueArg, class Traits>
void MapBase<Key, KeyArg, Value, ValueArg, Traits>::GetNextAssoc(POSITION& rNextPosition, Key& rKey,
                                                                 Value& rValue) const {
    using Node = typename Table::Node;
    const Node* node = rNextPosition == BEFORE_START_POSITION ? table_->First()
                                                              : reinterpret_cast<const Node*>(rNextPosition);
    // Both are copied out, so the caller's key and value outlast the entry.
    rKey = node->key;
    rValue = node->value;
    // The successor is found while this node is still linked and its hash intact, which is why the
    // caller may then remove this key. After the last node Next gives null, which ends the walk.
    rNextPosition = reinterpret_cast<POSITION>(const_cast<Node*>(table_->Next(node)));
}

// These match the extern declarations in the header; a new combination of key, value and traits
// needs a line in both places.
template class MapBase<void*, void*, void*, void*, PointerKeyTraits>;
template class MapBase<CString, LPCSTR, void*, void*, StringKeyTraits>;
template class MapBase<CString, LPCSTR, CString, LPCSTR, StringKeyTraits>;

}  // namespace vt::afx
