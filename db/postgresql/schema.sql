-- Tables of the TELMAR one-card payment database, PostgreSQL edition.
--
-- The same tables and columns, in the same order, as sqlite/schema.sql; a
-- test compares the two.  Identifiers are unquoted, so PostgreSQL keeps them
-- in lower case; the platform matches column names without regard to case.
--
-- Money is numeric(14,2): exact, and its text form is the same canonical
-- '100.50' that the SQLite edition stores and the plug-in reads.  Date-time
-- columns are timestamp(0), whose text form is 'YYYY-MM-DD HH:MM:SS'.
--
-- The column order of YKT_BRIDGE and SavingsCard is an interface: the plug-in
-- reads them with "select *" and binds the result columns by position.

------------------------------------------------------------------------
-- One-card data
------------------------------------------------------------------------

-- This hotel's agent code; the plug-in reads the first row.
CREATE TABLE LOCAL_AGENT (
    Agent           varchar(20)   NOT NULL
);

-- Card number -> account behind it.  Exactly these five columns, in this order.
CREATE TABLE YKT_BRIDGE (
    CardNo          integer       NOT NULL PRIMARY KEY,  -- card number as an integer (000123 -> 123)
    Status          integer       NOT NULL DEFAULT 1,    -- 1 usable, 2 lost, 3 frozen, 4 closed, 0 blocked (before 0.4.0)
    AcctType        integer       NOT NULL,              -- 1 guest, 2 group, 3 travel agent, 4 member card
    Acct            integer       NOT NULL,              -- profile key (types 1-3) / member account (type 4)
    Password        varchar(16)   NOT NULL DEFAULT ''    -- the card holder's PIN
);

-- Member (stored-value) cards.  Exactly these 58 columns, in this order.
CREATE TABLE SavingsCard (
    Acct            integer       NOT NULL DEFAULT 0,
    CardID          varchar(20)   NOT NULL PRIMARY KEY,  -- card number as text, leading zeros kept
    OwnerID         integer       NOT NULL DEFAULT 0,
    OwnerType       varchar(20)   NOT NULL DEFAULT '',
    CardType        varchar(20)   NOT NULL DEFAULT '',
    SecretWord      varchar(40)   NOT NULL DEFAULT '',
    Password        varchar(16)   NOT NULL DEFAULT '',
    AmountDebit     numeric(14,2) NOT NULL DEFAULT 0.00,
    AmountCredit    numeric(14,2) NOT NULL DEFAULT 0.00,
    Surplus         numeric(14,2) NOT NULL DEFAULT 0.00, -- balance, money
    Foregift        numeric(14,2) NOT NULL DEFAULT 0.00,
    Quota           numeric(14,2) NOT NULL DEFAULT 0.00, -- credit quota, money
    ReAcct          integer       NOT NULL DEFAULT 0,
    AccPeriod       varchar(20)   NOT NULL DEFAULT '',
    Status          integer       NOT NULL DEFAULT 1,      -- as YKT_BRIDGE.Status
    Time1           timestamp(0)  NOT NULL DEFAULT '1980-01-01 12:00:00',
    Clerk1          varchar(30)   NOT NULL DEFAULT '',
    Time2           timestamp(0)  NOT NULL DEFAULT '1980-01-01 12:00:00',
    Clerk2          varchar(30)   NOT NULL DEFAULT '',
    Time3           timestamp(0)  NOT NULL DEFAULT '1980-01-01 12:00:00',
    Clerk3          varchar(30)   NOT NULL DEFAULT '',
    Time4           timestamp(0)  NOT NULL DEFAULT '1980-01-01 12:00:00',
    Clerk4          varchar(30)   NOT NULL DEFAULT '',
    LostReason      varchar(100)  NOT NULL DEFAULT '',
    Time5           timestamp(0)  NOT NULL DEFAULT '1980-01-01 12:00:00',
    Clerk5          varchar(30)   NOT NULL DEFAULT '',
    Time6           timestamp(0)  NOT NULL DEFAULT '1980-01-01 12:00:00',
    Clerk6          varchar(30)   NOT NULL DEFAULT '',
    LastAmount1     numeric(14,2) NOT NULL DEFAULT 0.00,
    Time7           timestamp(0)  NOT NULL DEFAULT '1980-01-01 12:00:00',
    Clerk7          varchar(30)   NOT NULL DEFAULT '',
    LargestAmount   numeric(14,2) NOT NULL DEFAULT 0.00,
    Time8           timestamp(0)  NOT NULL DEFAULT '1980-01-01 12:00:00',
    Clerk8          varchar(30)   NOT NULL DEFAULT '',
    LastAmount2     numeric(14,2) NOT NULL DEFAULT 0.00,
    Time9           timestamp(0)  NOT NULL DEFAULT '1980-01-01 12:00:00',
    Clerk9          varchar(30)   NOT NULL DEFAULT '',
    FrozeReason     varchar(100)  NOT NULL DEFAULT '',
    ValidPeriod     integer       NOT NULL DEFAULT 0,
    Name            varchar(60)   NOT NULL DEFAULT '',
    Sex             integer       NOT NULL DEFAULT 0,      -- 0..255
    Company         varchar(100)  NOT NULL DEFAULT '',
    Nation          varchar(40)   NOT NULL DEFAULT '',
    Postcode        varchar(10)   NOT NULL DEFAULT '',
    Email           varchar(60)   NOT NULL DEFAULT '',
    Phone           varchar(30)   NOT NULL DEFAULT '',
    Fax             varchar(30)   NOT NULL DEFAULT '',
    IDType          varchar(20)   NOT NULL DEFAULT '',
    IDNo            varchar(30)   NOT NULL DEFAULT '',
    MemberFee       numeric(14,2) NOT NULL DEFAULT 0.00,
    EntryDate       timestamp(0)  NOT NULL DEFAULT '1980-01-01 12:00:00',
    ValidPeriod1    integer       NOT NULL DEFAULT 0,
    Introducer      varchar(60)   NOT NULL DEFAULT '',
    Occupation      varchar(60)   NOT NULL DEFAULT '',
    Bank            varchar(60)   NOT NULL DEFAULT '',
    BankAcct        varchar(40)   NOT NULL DEFAULT '',
    Addr            varchar(200)  NOT NULL DEFAULT '',
    Comment         varchar(200)  NOT NULL DEFAULT ''
);

-- Balance of each member card when the ledger was opened; the ledger check
-- (telmar-site check) expects Surplus = Opening - the card's open postings.
CREATE TABLE SavingsCardOpening (
    CardID          varchar(20)   NOT NULL PRIMARY KEY,
    Opening         numeric(14,2) NOT NULL                 -- money
);

-- Limits the posting procedures keep to. 'posting': the largest amount of
-- one posting or credit (its magnitude); without this row no amount passes.
-- 'load': the largest load of a member card at the card office.
CREATE TABLE YktLimit (
    Name            varchar(30)   NOT NULL PRIMARY KEY,
    Amount          numeric(14,2) NOT NULL                 -- money
);
INSERT INTO YktLimit (Name, Amount) VALUES ('posting', 100000.00);
INSERT INTO YktLimit (Name, Amount) VALUES ('load', 50000.00);

-- Discount code per card and point-of-sale station; 'NOYKT' bars the card there.
CREATE TABLE CardDiscount (
    CardNo          varchar(20)   NOT NULL,                -- card number as text
    PosID           integer       NOT NULL,                -- station number
    Code            varchar(20)   NOT NULL,
    PRIMARY KEY (CardNo, PosID)
);

-- One row per posting made by zorYkt / vekYkt.  A cancellation does not add a
-- row: it marks the posting that it reverses as cancelled (1, or 2 while
-- another posting with the same TRANS_ID still stands).
CREATE TABLE yktpaydetail (
    PayNo           integer       GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY, -- posting number, never reused
    TRANS_ID        varchar(64)   NOT NULL,  -- posting identifier: card number text, ',', amount text, ','
    cancel          integer       NOT NULL DEFAULT 0,        -- 0 = standing, 1 or 2 = cancelled
    CardNo          varchar(20)   NOT NULL,  -- card number text (first field of TRANS_ID)
    AcctType        integer       NOT NULL,  -- from YKT_BRIDGE at posting time
    Acct            integer       NOT NULL,  -- from YKT_BRIDGE at posting time
    Amount          numeric(14,2) NOT NULL,  -- money; positive = a charge
    PayDate         varchar(30)   NOT NULL,  -- the host's DATE text, as sent
    GuestAcct       integer       NOT NULL,  -- the host's POS_GUEST_ACCT
    Operator        varchar(30)   NOT NULL,
    TransCode       integer,                -- vekYkt only: transaction code
    Station         integer,                -- vekYkt only: station number
    ProcName        varchar(10)   NOT NULL,  -- 'zorYkt' or 'vekYkt'
    PostTime        timestamp(0)  NOT NULL,  -- local time of the posting
    BalanceAfter    numeric(14,2),   -- member cards: Surplus right after the posting
    CancelTime      timestamp(0),  -- local time of the cancellation
    -- Who posted and who cancelled (NULL on postings made before they were
    -- recorded): the station as the server authenticated it (its
    -- certificate's name, or its login), and the host's STATION_ID and, for
    -- a cancellation, OPERATOR, as the platform names them with the call.
    StationName       varchar(64),
    StationId         varchar(30),
    CancelStationName varchar(64),
    CancelStationId   varchar(30),
    CancelOperator    varchar(30)
);
CREATE INDEX yktpaydetail_trans_id ON yktpaydetail (TRANS_ID, cancel);
CREATE INDEX yktpaydetail_card ON yktpaydetail (CardNo);

-- The card office: money that moves on a member card outside a posting
-- (opening, loads, adjustments, pay-outs, replacements) and every change of
-- a card's standing, one row each, written only by the office procedures
-- (office.sql). A member card's Surplus is its opening balance
-- (SavingsCardOpening) plus the Amount of its movements less its standing
-- postings; telmar-site check holds every card to that.
CREATE TABLE CardMovement (
    MoveNo          integer       GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY, -- never reused
    RequestId       varchar(64)   NOT NULL,  -- the office call that made it
    CardID          varchar(20)   NOT NULL,  -- card number text, leading zeros kept
    Kind            varchar(10)   NOT NULL,  -- open load adjust lost freeze unfreeze close replace pin bridge
    Amount          numeric(14,2) NOT NULL DEFAULT 0.00, -- money: the change of Surplus
    BalanceAfter    numeric(14,2),           -- member cards: Surplus right after it
    Tender          varchar(10)   NOT NULL DEFAULT '',   -- cash, card, transfer (loads and pay-outs)
    Receipt         varchar(40)   NOT NULL DEFAULT '',
    Reason          varchar(100)  NOT NULL DEFAULT '',
    LinkedCard      varchar(20)   NOT NULL DEFAULT '',   -- replace: the other card
    OfficeLogin     varchar(64)   NOT NULL,  -- who: the office login
    MoveTime        timestamp(0)  NOT NULL   -- local time of the movement
);
CREATE INDEX CardMovement_card ON CardMovement (CardID);
CREATE INDEX CardMovement_time ON CardMovement (MoveTime);

-- Each office call once: a call repeated with its request identifier (its
-- answer was lost) finds its row and its result, and moves nothing again.
CREATE TABLE OfficeRequest (
    RequestId       varchar(64)   NOT NULL PRIMARY KEY,
    Operation       varchar(20)   NOT NULL,
    Result          varchar(200)  NOT NULL DEFAULT '',
    DoneTime        timestamp(0)  NOT NULL
);

-- Balance of each guest, group and travel-agent account when the ledger was
-- opened; an account without a row opened at 0.00. Balance is expected to be
-- the opening plus the account's standing postings.
CREATE TABLE ProfileOpening (
    AcctType        integer       NOT NULL,  -- 1 guest, 2 group, 3 travel agent
    Acct            integer       NOT NULL,
    Opening         numeric(14,2) NOT NULL,  -- money
    PRIMARY KEY (AcctType, Acct)
);

------------------------------------------------------------------------
-- Hotel data
------------------------------------------------------------------------

-- Balance in the three profiles is the one-card charges owed by the account
-- (money): a posting adds its amount, a cancellation takes it off again.

CREATE TABLE GstProfile (
    Acct            integer       NOT NULL PRIMARY KEY,
    ChnName         varchar(60)   NOT NULL DEFAULT '',
    Sex             varchar(4)    NOT NULL DEFAULT '',
    Address         varchar(200)  NOT NULL DEFAULT '',
    Poscode         varchar(10)   NOT NULL DEFAULT '',
    Phone           varchar(30)   NOT NULL DEFAULT '',
    Pasprt          varchar(30)   NOT NULL DEFAULT '',
    Fax             varchar(30)   NOT NULL DEFAULT '',
    Balance         numeric(14,2) NOT NULL DEFAULT 0.00,
    Status          varchar(4)    NOT NULL DEFAULT '1'
);

CREATE TABLE GrpProfile (
    Acct            integer       NOT NULL PRIMARY KEY,
    Name            varchar(100)  NOT NULL DEFAULT '',
    Addr            varchar(200)  NOT NULL DEFAULT '',
    ContName        varchar(60)   NOT NULL DEFAULT '',
    Zip             varchar(10)   NOT NULL DEFAULT '',
    Phone           varchar(30)   NOT NULL DEFAULT '',
    Fax             varchar(30)   NOT NULL DEFAULT '',
    Balance         numeric(14,2) NOT NULL DEFAULT 0.00,
    Status          varchar(4)    NOT NULL DEFAULT '1'
);

CREATE TABLE Tamain (
    Acct            integer       NOT NULL PRIMARY KEY,
    TaName          varchar(100)  NOT NULL DEFAULT '',
    Addr            varchar(200)  NOT NULL DEFAULT '',
    Contact         varchar(60)   NOT NULL DEFAULT '',
    Zip             varchar(10)   NOT NULL DEFAULT '',
    Phone           varchar(30)   NOT NULL DEFAULT '',
    Fax             varchar(30)   NOT NULL DEFAULT '',
    Balance         numeric(14,2) NOT NULL DEFAULT 0.00,
    Status          varchar(4)    NOT NULL DEFAULT '1'
);

-- Which schema this database holds: one row, written by the site tool when it
-- makes or upgrades the database. Version is raised by every change to the
-- tables, procedures, triggers, rights or outcome record; stations read it
-- once per connection and refuse another version. Release: the release of
-- the tool that last wrote the database.
CREATE TABLE TelmarSchema (
    Id              integer       NOT NULL PRIMARY KEY CHECK (Id = 1),
    Version         integer       NOT NULL,
    Release         varchar(20)   NOT NULL
);
