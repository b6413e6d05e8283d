// The data module: owns the one connection to the product database.
#pragma once
#include <optional>

#include "db/SqlConnection.h"

class TDM {
 public:
  TDM();  // runs DataModuleCreate
  db::TSQLConnection SQLConnection1;
  void DataModuleCreate();
  bool Opened() const { return opened_; }
  // Why the database was not opened, when the database layer said (kind, file and key, or the
  // client library's text and code); never holds the password.
  const std::optional<db::EDatabaseError>& Failure() const { return failure_; }

 private:
  void ReportNotFound();
  bool opened_ = false;
  std::optional<db::EDatabaseError> failure_;
};

extern TDM* DM;
