// The data module: owns the one connection to the product database.
#pragma once
#include "db/SqlConnection.h"

class TDM {
 public:
  TDM();  // runs DataModuleCreate
  db::TSQLConnection SQLConnection1;
  void DataModuleCreate();
  bool Opened() const { return opened_; }

 private:
  bool opened_ = false;
};

extern TDM* DM;
