/*
 * Defines the tables listed in ORV_ALL_TABLES and collects their declarations in list order.
 */
#include "app/database/tables.h"

namespace orv {

#define ORV_DEFINE_TABLE_ENTRY(sqlname, Table, Row, Companion, rowid, keys) \
    ORV_DEFINE_TABLE(sqlname, Table, Row, Companion, rowid, keys)
ORV_ALL_TABLES(ORV_DEFINE_TABLE_ENTRY)
#undef ORV_DEFINE_TABLE_ENTRY

const std::vector<const TableDecl*>& allTableDecls()
{
#define ORV_DECL_PTR(sqlname, Table, Row, Companion, rowid, keys) &Table::declaration(),
    // Built once, on the first call; the trailing comma is legal here.
    static const std::vector<const TableDecl*> all{ORV_ALL_TABLES(ORV_DECL_PTR)};
#undef ORV_DECL_PTR
    return all;
}

}  // namespace orv
