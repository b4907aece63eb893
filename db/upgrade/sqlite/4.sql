-- Schema 4 (release 0.4.0), from release 0.3.0's: the card office, and who
-- took each posting and cancellation. The procedures and the office's are
-- made anew from procedures.sql and office.sql after the last step.

-- Who posted and who cancelled: postings made before keep NULL in the new
-- columns; the caller's row (YktCaller) is written by the platform in each
-- call's transaction.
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

-- The card office: money that moves on a member card outside a posting
-- (opening, loads, adjustments, pay-outs, replacements) and every change of
-- a card's standing, one row each, written only by the office procedures
-- (office.sql). A member card's Surplus is its opening balance
-- (SavingsCardOpening) plus the Amount of its movements less its standing
-- postings; telmar-site check holds every card to that.
CREATE TABLE CardMovement (
    MoveNo          INTEGER      PRIMARY KEY AUTOINCREMENT, -- never reused
    RequestId       VARCHAR(64)  NOT NULL,  -- the office call that made it
    CardID          VARCHAR(20)  NOT NULL,  -- card number text, leading zeros kept
    Kind            VARCHAR(10)  NOT NULL,  -- open load adjust lost freeze unfreeze close replace pin bridge
    Amount          VARCHAR(20)  NOT NULL DEFAULT '0.00', -- money text: the change of Surplus
    BalanceAfter    VARCHAR(20),            -- member cards: Surplus right after it
    Tender          VARCHAR(10)  NOT NULL DEFAULT '',     -- cash, card, transfer (loads and pay-outs)
    Receipt         VARCHAR(40)  NOT NULL DEFAULT '',
    Reason          VARCHAR(100) NOT NULL DEFAULT '',
    LinkedCard      VARCHAR(20)  NOT NULL DEFAULT '',     -- replace: the other card
    OfficeLogin     VARCHAR(64)  NOT NULL,  -- who: the office login
    MoveTime        DATETIME     NOT NULL   -- local time of the movement
);
CREATE INDEX CardMovement_card ON CardMovement (CardID);
CREATE INDEX CardMovement_time ON CardMovement (MoveTime);

-- Each office call once: a call repeated with its request identifier (its
-- answer was lost) finds its row and its result, and moves nothing again.
CREATE TABLE OfficeRequest (
    RequestId       VARCHAR(64)  NOT NULL PRIMARY KEY,
    Operation       VARCHAR(20)  NOT NULL,
    Result          VARCHAR(200) NOT NULL DEFAULT '',
    DoneTime        DATETIME     NOT NULL
);

-- Balance of each guest, group and travel-agent account when the ledger was
-- opened; an account without a row opened at 0.00. Balance is expected to be
-- the opening plus the account's standing postings.
CREATE TABLE ProfileOpening (
    AcctType        INTEGER      NOT NULL,  -- 1 guest, 2 group, 3 travel agent
    Acct            INTEGER      NOT NULL,
    Opening         VARCHAR(20)  NOT NULL,  -- money text
    PRIMARY KEY (AcctType, Acct)
);

INSERT INTO YktLimit (Name, Amount) VALUES ('load', '50000.00');

CREATE TEMP TABLE OpeningNew (AcctType INTEGER, Acct, Opening VARCHAR(20));
-- Today's balances open the ledger of every account that had no opening:
-- the balance with its standing postings added back, so that the postings
-- kept in the history still reconcile. Money in integer cents.
WITH balances (AcctType, Acct, Cents) AS (
    SELECT 4, CardID, CAST(round(CAST(Surplus AS REAL) * 100) AS INTEGER) FROM SavingsCard
    UNION ALL SELECT 1, Acct, CAST(round(CAST(Balance AS REAL) * 100) AS INTEGER) FROM GstProfile
    UNION ALL SELECT 2, Acct, CAST(round(CAST(Balance AS REAL) * 100) AS INTEGER) FROM GrpProfile
    UNION ALL SELECT 3, Acct, CAST(round(CAST(Balance AS REAL) * 100) AS INTEGER) FROM Tamain
), standing (AcctType, Acct, Cents) AS (
    SELECT AcctType, CASE WHEN AcctType = 4 THEN CardNo ELSE Acct END,
           sum(CAST(round(CAST(Amount AS REAL) * 100) AS INTEGER))
      FROM yktpaydetail WHERE cancel = 0 GROUP BY 1, 2
), opened (AcctType, Acct, Cents) AS (
    -- a member card's postings take from its balance; a hotel account's add to what it owes
    SELECT b.AcctType, b.Acct,
           b.Cents + CASE WHEN b.AcctType = 4 THEN 1 ELSE -1 END * coalesce(s.Cents, 0)
      FROM balances b LEFT JOIN standing s ON s.AcctType = b.AcctType AND s.Acct = b.Acct
)
INSERT INTO OpeningNew (AcctType, Acct, Opening)
SELECT AcctType, Acct, printf('%s%d.%02d', CASE WHEN Cents < 0 THEN '-' ELSE '' END, abs(Cents) / 100, abs(Cents) % 100)
  FROM opened;
INSERT INTO SavingsCardOpening (CardID, Opening)
SELECT Acct, Opening FROM OpeningNew n
 WHERE AcctType = 4 AND NOT EXISTS (SELECT 1 FROM SavingsCardOpening o WHERE o.CardID = n.Acct);
INSERT INTO ProfileOpening (AcctType, Acct, Opening)
SELECT AcctType, Acct, Opening FROM OpeningNew WHERE AcctType <> 4;
DROP TABLE OpeningNew;
