// The web view's connection to the local database, through the shell's SQL service.
//
// Statements of this page are issued one at a time: a transaction holds the connection until
// COMMIT or ROLLBACK, so no other statement of this page can slip into it (the other window
// has its own connection; BEGIN IMMEDIATE makes it wait for ours).
import { sql, type SqlExecuteResult, type SqlValue } from "../shell/services";

export const DATABASE_NAME = "sqlite:pellaro.db";

export interface Queryable {
  execute(query: string, values?: SqlValue[]): Promise<SqlExecuteResult>;
  select<T = Record<string, unknown>>(query: string, values?: SqlValue[]): Promise<T[]>;
}

export interface Database extends Queryable {
  /**
   * The rows of each statement, in order. All are sent at once and run one after another on
   * this window's connection, so a statement does not wait for the previous one's rows to
   * reach the page first.
   */
  selectEach<Rows extends unknown[][] = Record<string, unknown>[][]>(queries: readonly string[]): Promise<Rows>;
  /** Runs `work` inside BEGIN IMMEDIATE ... COMMIT; ROLLBACK and rethrow when it fails. */
  transaction<T>(work: (tx: Queryable) => Promise<T>): Promise<T>;
}

function createDatabase(db: string): Database {
  let tail: Promise<unknown> = Promise.resolve();
  const exclusive = <T>(work: () => Promise<T>): Promise<T> => {
    const run = tail.then(work, work);
    tail = run.catch(() => undefined);
    return run;
  };
  const direct: Queryable = {
    execute: (query, values = []) => sql.execute(db, query, values),
    select: <T>(query: string, values: SqlValue[] = []) => sql.select<T>(db, query, values),
  };
  return {
    execute: (query, values) => exclusive(() => direct.execute(query, values)),
    select: <T>(query: string, values?: SqlValue[]) => exclusive(() => direct.select<T>(query, values)),
    selectEach: <Rows extends unknown[][]>(queries: readonly string[]) =>
      exclusive(() => Promise.all(queries.map((query) => direct.select(query))) as Promise<unknown> as Promise<Rows>),
    transaction: <T>(work: (tx: Queryable) => Promise<T>) =>
      exclusive(async () => {
        await direct.execute("BEGIN IMMEDIATE");
        try {
          const result = await work(direct);
          await direct.execute("COMMIT");
          return result;
        } catch (error) {
          try {
            await direct.execute("ROLLBACK");
          } catch (rollbackError) {
            console.error("Failed to roll back transaction:", rollbackError);
          }
          throw error;
        }
      }),
  };
}

let held: Promise<Database> | null = null;

export function getDatabase(): Promise<Database> {
  if (!held) {
    held = sql.load(DATABASE_NAME).then(
      (name) => createDatabase(typeof name === "string" && name ? name : DATABASE_NAME),
      (error: unknown) => {
        held = null;
        throw new Error(`Failed to initialize database: ${error instanceof Error ? error.message : String(error)}`);
      },
    );
  }
  return held;
}

/** Tests only: drop the held connection so the next use loads it again. */
export function resetDatabaseForTests(): void {
  held = null;
}
