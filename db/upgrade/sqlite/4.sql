-- Schema 4: who posted and who cancelled. Postings made before keep NULL in
-- the new columns; the caller's row (YktCaller) is written by the platform
-- in each call's transaction.
ALTER TABLE yktpaydetail ADD COLUMN StationName VARCHAR(64);
ALTER TABLE yktpaydetail ADD COLUMN StationId VARCHAR(30);
ALTER TABLE yktpaydetail ADD COLUMN CancelStationName VARCHAR(64);
ALTER TABLE yktpaydetail ADD COLUMN CancelStationId VARCHAR(30);
ALTER TABLE yktpaydetail ADD COLUMN CancelOperator VARCHAR(30);
CREATE TABLE YktCaller (
    Id              INTEGER      NOT NULL PRIMARY KEY CHECK (Id = 1),
    StationName     VARCHAR(64),
    StationId       VARCHAR(30),
    Operator        VARCHAR(30)
);
