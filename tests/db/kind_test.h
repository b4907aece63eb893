// Test bodies shared by both database kinds: a fixture that opens a site of
// the kind under test (the parameter lists are in test_kinds.h).
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>

#include "site_support.h"

namespace telmar_test {

class KindTest : public ::testing::Test {
 protected:
  void openSite(DbKind kind, const std::string& createOptions = "") { site.emplace(kind, createOptions); }

  Connection& db() { return site->db(); }
  Connection& admin() { return site->admin(); }
  std::string surplus(const std::string& cardId) {
    return db().text("SELECT Surplus FROM SavingsCard WHERE CardID = '" + cardId + "'").value_or("<none>");
  }
  long long postings() { return db().integer("SELECT count(*) FROM yktpaydetail"); }
  void expectOk(const ProcedureCall& call) {
    const StatementResult result = db().call(call);
    ASSERT_TRUE(result.ok()) << statementFor(site->kind(), call) << "\n" << result.error;
  }

  std::optional<SiteFixture> site;
};

}  // namespace telmar_test
