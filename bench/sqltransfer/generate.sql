/* Benchmark database: a parent table, a child table with a typical mix of columns, a foreign
   key, a secondary index, a generator and a trigger. The row count is filled in by the benchmark. */
create generator GEN_ORDERS;
set generator GEN_ORDERS to 5000000000;

create table CUSTOMERS (
  ID integer not null primary key,
  NAME varchar(80) not null,
  CITY varchar(40),
  CREDIT numeric(18,4)
);

create table ORDERS (
  ID bigint not null primary key,
  CUSTOMER_ID integer not null references CUSTOMERS (ID),
  TITLE varchar(60),
  CODE char(12),
  AMOUNT numeric(18,4),
  PRICE numeric(9,2),
  QTY integer,
  RATE double precision,
  ORDERED date,
  CREATED timestamp,
  PAID boolean,
  NOTE blob sub_type text
);
create index IDX_ORDERS_ORDERED on ORDERS (ORDERED);

set term ^;
create trigger ORDERS_BI for ORDERS active before insert position 0 as
begin
  if (new.ID is null) then new.ID = gen_id(GEN_ORDERS, 1);
end^
set term ;^
commit;

set term ^;
execute block as
  declare i integer = 1;
begin
  while (i <= 1000) do
  begin
    insert into CUSTOMERS values (:i, 'Customer ' || :i || ' Příliš žluťoučký', 'City ' || mod(:i, 37), :i * 10.5);
    i = i + 1;
  end
  i = 1;
  while (i <= @ROWS@) do
  begin
    insert into ORDERS values (:i, mod(:i, 1000) + 1, 'Order number ' || :i || ' for "quoted" goods',
      'C' || mod(:i, 99991), :i * 1.2345, mod(:i, 100000) / 100.0, mod(:i, 50), :i / 7.0,
      dateadd(mod(:i, 3650) day to date '2015-01-01'),
      dateadd(:i second to timestamp '2020-01-01 08:00:00.1234'),
      mod(:i, 2) = 0,
      iif(mod(:i, 10) = 0, 'Note for order ' || :i || ascii_char(13) || ascii_char(10) || 'second line', null));
    i = i + 1;
  end
end^
set term ;^
commit;
