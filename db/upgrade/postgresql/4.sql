-- Schema 4: who posted and who cancelled. Postings made before keep NULL in
-- the new columns; the procedures that fill them are made anew after the
-- last step, and the owner's right to read the calling session's
-- certificate name comes with the roles (made by the tool).
ALTER TABLE yktpaydetail ADD COLUMN StationName varchar(64),
                         ADD COLUMN StationId varchar(30),
                         ADD COLUMN CancelStationName varchar(64),
                         ADD COLUMN CancelStationId varchar(30),
                         ADD COLUMN CancelOperator varchar(30);
