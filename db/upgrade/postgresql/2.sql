-- Schema 2 (release 0.2.0), from release 0.1.0's. The procedures themselves
-- are made anew from procedures.sql after the last step.

-- The largest amount of one posting, which the procedures now check.
CREATE TABLE YktLimit (
    Name            varchar(30)   NOT NULL PRIMARY KEY,
    Amount          numeric(14,2) NOT NULL
);
INSERT INTO YktLimit (Name, Amount) VALUES ('posting', 100000.00);

-- Cancellation marks: release 0.1.0 marked every cancelled posting of an
-- identifier with nothing standing 1; now only one carries 1 and the others
-- 2. The cancellation check asks whether any posting of the identifier
-- carries 1, so keeping 1 on one of them leaves its answer as it was.
UPDATE yktpaydetail SET cancel = 2
 WHERE cancel = 1
   AND PayNo < (SELECT max(kept.PayNo) FROM yktpaydetail kept
                 WHERE kept.TRANS_ID = yktpaydetail.TRANS_ID AND kept.cancel = 1);
