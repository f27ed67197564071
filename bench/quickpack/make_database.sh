#!/usr/bin/env bash
# Creates the benchmark database: about a million rows in three tables with indices, blobs and a
# foreign key, then deletes a fifth of them so that a rebuild has something to compact.
# Usage: make_database.sh DATABASE [ROWS]   (local path, embedded engine)
set -euo pipefail

db="${1:?usage: make_database.sh DATABASE [ROWS]}"
rows="${2:-1000000}"
isql="${ISQL:-isql-fb}"
export ISC_USER="${ISC_USER:-SYSDBA}"
export ISC_PASSWORD="${ISC_PASSWORD:-plumbfern}"

rm -f "$db"
customers=$((rows / 10))
orders=$((rows - customers - rows / 20))
notes=$((rows / 20))

"$isql" -q -b <<SQL
create database '$db' page_size 8192 default character set UTF8;
create table CUSTOMERS (
  ID integer not null primary key,
  NAME varchar(80) not null,
  CITY varchar(40),
  CREDIT numeric(18,4),
  CREATED timestamp
);
create index IDX_CUSTOMERS_CITY on CUSTOMERS (CITY);
create table ORDERS (
  ID bigint not null primary key,
  CUSTOMER_ID integer not null references CUSTOMERS (ID),
  AMOUNT decimal(18,2),
  STATUS varchar(10),
  ORDERED_AT timestamp
);
create index IDX_ORDERS_STATUS on ORDERS (STATUS);
create table NOTES (
  ID integer not null primary key,
  ORDER_ID bigint,
  BODY blob sub_type text
);
commit;
set term ^;
execute block as
  declare i integer = 1;
begin
  while (i <= $customers) do
  begin
    insert into CUSTOMERS values (:i, 'Customer ' || :i || ' ' || lpad('', mod(:i, 40), 'x'),
      'City ' || mod(:i, 97), :i * 1.25, dateadd(mod(:i, 5000) minute to timestamp '2020-01-01 00:00:00'));
    i = i + 1;
  end
end^
execute block as
  declare i integer = 1;
begin
  while (i <= $orders) do
  begin
    insert into ORDERS values (:i, mod(:i, $customers) + 1, mod(:i * 7919, 100000) / 100.0,
      decode(mod(:i, 3), 0, 'new', 1, 'paid', 'sent'),
      dateadd(mod(:i, 100000) second to timestamp '2024-01-01 00:00:00'));
    i = i + 1;
  end
end^
execute block as
  declare i integer = 1;
begin
  while (i <= $notes) do
  begin
    insert into NOTES values (:i, :i, 'Note ' || :i || ': ' || lpad('', 100 + mod(:i, 300), 'lorem ipsum '));
    i = i + 1;
  end
end^
set term ;^
commit;
delete from ORDERS where mod(ID, 5) = 0;
delete from NOTES where mod(ID, 5) = 0;
commit;
select count(*) from ORDERS;
SQL
echo "created $db ($(stat -c %s "$db") bytes, about $rows rows before the deletes)"
