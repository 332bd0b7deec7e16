#pragma once

#include "RawDb.h"

#include <QHash>
#include <QString>

class CallFile;

// The floor: the statements a read cycle and a posting need, run through the engine's own
// C API, prepared once, with nothing around them. The lookups are the interface's own
// statement texts, so they use the same indexes; the file's lines are split beforehand.
class EngineFloor
{
  public:
    struct Run {
        double readMs = 0;    // a duplicate check per line, the new calls and their ledger rows saved
        double mappingMs = 0; // the expense item, an account query per mapping row, changed rows written
        double postMs = 0;    // the new calls posted, each in a transaction of its own
    };

    EngineFloor(RawDb& db, const CallFile& file) : m_db(db), m_file(file) {}

    // The interface's lookups, as it words them.
    static QByteArray duplicateCheckSql();
    static QByteArray openAccountSql();
    static QByteArray mappingSql();

    bool prepare(QString* error);
    // As CycleBench::reset.
    bool reset(bool staleAccounts, QString* error);
    bool run(Run& out, QString* error);

  private:
    bool read(QString* error);
    bool refreshAccounts(QString* error);
    bool post(QString* error);
    bool fail(QString* error, const QString& what);

    RawDb& m_db;
    const CallFile& m_file;
    QHash<QString, QByteArray> m_accounts; // each mapping row's account as last written
    QList<QByteArray> m_newIds;
    int m_dup = -1, m_insertCall = -1, m_insertPending = -1, m_systemValue = -1, m_expenseItem = -1,
        m_account = -1, m_mappingAccount = -1, m_updateAccount = -1, m_mapping = -1, m_claim = -1,
        m_insertExpense = -1, m_updateLastCall = -1, m_deleteCalls = -1, m_deletePending = -1,
        m_deleteExpenses = -1, m_clearAccounts = -1;
};
