// Known bad: laid out wrongly, so the check does not find this program: see
// the report beside this folder. What it holds does not matter.
int main()
{
    return 0;
}
