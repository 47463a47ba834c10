// TOML's rules on which tables and keys a document may define, statement by statement.
#include "config/TomlTables.h"

// The returned view points into the string stored here, so a decoded quoted key can be held as a
// view in a slot like a bare one.
QStringView TomlTables::keep(QString name)
{
    m_kept.push_back(std::move(name));
    return m_kept.back();
}

int TomlTables::child(int parent, QStringView name) const
{
    const std::size_t mask = m_children.size() - 1;
    // The mask wraps the probe only if the slot count is a power of two, which doubling in add
    // preserves.
    for (std::size_t i = hashOf(parent, name) & mask;; i = (i + 1) & mask) {
        const Slot &slot = m_children[i];
        if (slot.id < 0)
            return -1;
        if (slot.parent == parent && slot.name == name)
            return slot.id;
    }
}

int TomlTables::add(int parent, QStringView name, Type type, Made made)
{
    const int id = int(m_nodes.size());
    m_nodes.push_back({type, made, -1});
    // At most half the slots are taken, so that a search ends soon at a free one.
    if (2 * (m_used + 1) > m_children.size()) {
        std::vector<Slot> old(m_children.size() * 2);
        old.swap(m_children);
        m_used = 0;
        for (const Slot &slot : old) {
            // A slot's place depends on the mask, so each taken one is hashed again, and put
            // recounts m_used from zero.
            if (slot.id >= 0)
                put(slot);
        }
    }
    put({parent, id, name});
    return id;
}

void TomlTables::put(const Slot &slot)
{
    const std::size_t mask = m_children.size() - 1;
    std::size_t i = hashOf(slot.parent, slot.name) & mask;
    while (m_children[i].id >= 0)
        i = (i + 1) & mask;
    m_children[i] = slot;
    ++m_used;
}

// Walks all parts but the last, creating missing tables, and returns the parent for the last part
// or -1. Headers start at the root, dotted keys at the current table.
int TomlTables::prefix(const Parts &parts, bool dotted)
{
    int at = dotted ? m_current : 0;
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        int next = child(at, parts[i]);
        if (next < 0) {
            next = add(at, parts[i], Type::Table, dotted ? Made::Dotted : Made::Implicit);
        } else {
            Node &node = m_nodes[std::size_t(next)];
            // After [[a]], the header [a.b] lands in the newest element of a. A dotted key may
            // enter only tables that dotted keys made: after [a.b] and [a], b.c = 1 fails.
            if (node.type == Type::Array && !dotted)
                next = node.lastElement;
            else if (node.type != Type::Table || (dotted && node.made != Made::Dotted))
                return -1;
        }
        at = next;
    }
    return at;
}

bool TomlTables::header(const Parts &parts, bool array)
{
    const int parent = prefix(parts, false);
    if (parent < 0)
        return false;
    const QStringView name = parts.back();
    const int existing = child(parent, name);
    if (array) {
        int list = existing;
        if (list < 0)
            list = add(parent, name, Type::Array, Made::Header);
        else if (m_nodes[std::size_t(list)].type != Type::Array)
            return false;
        // Each element is a table of its own, reached only through the array.
        const int element = int(m_nodes.size());
        m_nodes.push_back({Type::Table, Made::Header, -1});
        m_nodes[std::size_t(list)].lastElement = element;
        m_current = element;
        return true;
    }
    if (existing < 0) {
        m_current = add(parent, name, Type::Table, Made::Header);
        return true;
    }
    Node &node = m_nodes[std::size_t(existing)];
    // [a.b] makes a implicitly, so one later [a] may claim it; a second [a] finds Made::Header and
    // fails.
    if (node.type != Type::Table || node.made != Made::Implicit)
        return false;
    node.made = Made::Header;
    m_current = existing;
    return true;
}

bool TomlTables::key(const Parts &parts, bool table)
{
    const int parent = prefix(parts, true);
    if (parent < 0 || child(parent, parts.back()) >= 0)
        return false;
    // Frozen is neither Table nor Array, so after a = {x = 1} prefix refuses both a.y = 2 and
    // [a.b].
    add(parent, parts.back(), table ? Type::Frozen : Type::Value, Made::Dotted);
    return true;
}
