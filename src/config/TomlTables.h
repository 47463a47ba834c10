// TOML's rules on which tables and keys a document may define, statement by statement.
#pragma once

#include <QString>
#include <QStringView>
#include <QVarLengthArray>

#include <deque>
#include <vector>

// TOML's rules on which tables and keys a document defines, fed statement by statement: no key and no table
// defined twice, no table extended in a way its first definition forbids (an inline table, a table made by
// dotted keys reopened by a header, a header's table reached by dotted keys, an array where a table is meant).
// Names are the decoded parts of a key; views into the text stay valid as long as the text does.
class TomlTables {
public:
    using Parts = QVarLengthArray<QStringView, 8>;

    // Keeps a decoded name for as long as this object lives.
    QStringView keep(QString name);
    // A header of a table, or of an array of tables; false when the document may not define it.
    bool header(const Parts &parts, bool array);
    // A key of the current table; `table` when its value is an inline table.
    bool key(const Parts &parts, bool table);

private:
    enum class Type : quint8 { Table, Frozen, Array, Value };
    enum class Made : quint8 { Implicit, Header, Dotted };
    struct Node {
        Type type = Type::Table;
        Made made = Made::Implicit;
        int lastElement = -1; // an array of tables: its last table
    };
    // A name under its parent, in a table of open addressing: a large file has as many as it has keys, and
    // one allocation for all of them keeps its scan from spending its time in the allocator.
    struct Slot {
        int parent = -1;
        int id = -1; // none while the slot is free
        QStringView name;
    };
    static std::size_t hashOf(int parent, QStringView name) { return qHash(name, std::size_t(parent)); }
    int child(int parent, QStringView name) const;
    void put(const Slot &slot);
    int add(int parent, QStringView name, Type type, Made made);
    // The table a header's or key's leading parts lead to, or -1.
    int prefix(const Parts &parts, bool dotted);

    std::vector<Node> m_nodes{Node{}};
    std::vector<Slot> m_children = std::vector<Slot>(64);
    std::size_t m_used = 0;
    std::deque<QString> m_kept;
    int m_current = 0;
};
